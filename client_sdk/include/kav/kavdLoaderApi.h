#pragma once
// The downloader root as the application sees it: the interface
// (IKavrel2Downloader), its statistics record, the factory, the key of its
// project map and the network scope tests give the root. No BitTorrent header comes in with it, so the
// application's own files compile without them; the root's full class is
// in kav/kavdLoader.h.
#include <kav/kavPath.h>
#include <kav/kavDownloaderStats.h>
#include <kav/kavdProjectApi.h>

#include <cstdint>
#include <string>

struct KavdLoaderStats
{
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  uint64_t seconds = 0;
};

class IKavrel2Downloader
{
public:
  virtual void release() = 0;
  virtual bool getStats(KavdLoaderStats *stats) = 0;
  virtual void setStatsSink(IKavrel2DownloaderStats *sink) = 0;
  virtual void addHttpSeed(const char *url, int32_t weight) = 0;
  virtual void addHighbandHttpSeed(const char *url) = 0;
  virtual void forceHttpSeed(const char *url) = 0;
  virtual void setListenPorts(uint16_t first, uint16_t last) = 0;
  virtual void addGlobalTrackers(const char **urls, uint32_t count) = 0;
  virtual void addLocalTrackers(const char **urls, uint32_t count) = 0;
  virtual void addSeederTrackers(const char **urls, uint32_t count) = 0;
  virtual void setHttpSeedBalancerSpeeds(uint32_t minimal, uint32_t desired) = 0;
  virtual void setForeignCdnTimeout(int32_t seconds) = 0;
  virtual void setHttpSeedCheckPeriod(uint32_t seconds) = 0;
  virtual void setSilentMode(bool on) = 0;
  virtual void setSilentModeLimits(uint32_t downloadLimit, int32_t connectionsLimit) = 0;
  virtual void forceAddPeer(const char *host, uint16_t port) = 0;
  virtual void setDht(bool on) = 0;
  virtual void setLocalPeerDiscovery(bool on) = 0;
  virtual void setPeerExchange(bool on) = 0;
  virtual void setMetadataExchange(bool on) = 0;
  virtual void setUnusedNetFlag(bool on) = 0;
  virtual void setUtp(bool on) = 0;
  virtual void setForceIncomingEncryption(bool on) = 0;
  virtual void setForceOutgoingEncryption(bool on) = 0;
  virtual void setEncryptionLevel(int32_t level) = 0;
  virtual void setPreferRc4(bool on) = 0;
  virtual void setDownloadLimit(uint32_t bytesPerSecond) = 0;
  virtual void setUploadLimit(uint32_t bytesPerSecond) = 0;
  virtual IKavrel2DownloaderProject *createProject(const char *name, const char *folder,
    IKavrel2DownloaderProjectCB *callback) = 0;

protected:
  virtual ~IKavrel2Downloader() = default;
};

IKavrel2Downloader *createKavdLoader();

// Session options only tests set: no DHT, local discovery or port mapping,
// listening on one host only (empty: every interface), and a connection to
// each peer of one address (a world whose peers all stand on 127.0.0.1).
struct KavdNetworkScope
{
  bool discovery = true;
  std::string listenHost;
  bool multipleConnectionsPerIp = false;
};

// The key of the root's project map: by name (bytewise), then by folder
// without regard to case.
struct KavdProjectKey
{
  KavdProjectKey(std::string name, const KavPath &folder) : name(std::move(name)), folder(folder.str()) {}
  KavdProjectKey(const KavdProjectKey &other) : name(other.name), folder(other.folder.str()) {}
  bool operator<(const KavdProjectKey &other) const;

  std::string name;
  KavPath folder;
};

// Sets the network scope of a root made by createKavdLoader, before its
// session exists.
void kavd_set_network_scope(IKavrel2Downloader *root, const KavdNetworkScope &scope);
