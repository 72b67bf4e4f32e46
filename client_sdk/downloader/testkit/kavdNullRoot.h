/*
 * Stands in for a downloader root where a test needs the interface but no engine: the setters drop
 * their arguments, and the two calls that give an answer report failure or null. It keeps no
 * state, so calls may come in any order.
 */
#pragma once
// A downloader root that does nothing: every operation of the interface a
// no-op (no stats, no project). Tests derive from it and override only the
// operations they watch.
#include <kav/kavdLoaderApi.h>

class KavdNullRoot : public IKavrel2Downloader
{
public:
  ~KavdNullRoot() override = default;
  // Frees nothing, so the object still belongs to whoever made it and may live on the stack or in
  // a smart pointer.
  void release() override {}
  // The struct is left unwritten, so a caller must not read it after false.
  bool getStats(KavdLoaderStats *) override { return false; }
  void setStatsSink(IKavrel2DownloaderStats *) override {}
  void addHttpSeed(const char *, int32_t) override {}
  void addHighbandHttpSeed(const char *) override {}
  void forceHttpSeed(const char *) override {}
  void setListenPorts(uint16_t, uint16_t) override {}
  void addGlobalTrackers(const char **, uint32_t) override {}
  void addLocalTrackers(const char **, uint32_t) override {}
  void addSeederTrackers(const char **, uint32_t) override {}
  void setHttpSeedBalancerSpeeds(uint32_t, uint32_t) override {}
  void setForeignCdnTimeout(int32_t) override {}
  void setHttpSeedCheckPeriod(uint32_t) override {}
  void setSilentMode(bool) override {}
  void setSilentModeLimits(uint32_t, int32_t) override {}
  void forceAddPeer(const char *, uint16_t) override {}
  void setDht(bool) override {}
  void setLocalPeerDiscovery(bool) override {}
  void setPeerExchange(bool) override {}
  void setMetadataExchange(bool) override {}
  void setUnusedNetFlag(bool) override {}
  void setUtp(bool) override {}
  void setForceIncomingEncryption(bool) override {}
  void setForceOutgoingEncryption(bool) override {}
  void setEncryptionLevel(int32_t) override {}
  void setPreferRc4(bool) override {}
  void setDownloadLimit(uint32_t) override {}
  void setUploadLimit(uint32_t) override {}
  IKavrel2DownloaderProject *createProject(const char *, const char *, IKavrel2DownloaderProjectCB *) override
  {
    // Code under test that goes on to use the project needs an override that returns one.
    return nullptr;
  }
};
