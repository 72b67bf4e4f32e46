#pragma once
// The logged-in user's basic information as the session hands it out: a
// snapshot of the last login (later logins do not change it), owned by
// the receiver and ended with release().
#include <kav/kavStringList.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

class IKavrel2UserBase
{
public:
  virtual int64_t getUserId() = 0;
  virtual const char *getNick() = 0;
  virtual void release() = 0;
  virtual const char *getToken() = 0;

protected:
  ~IKavrel2UserBase() = default;
};

class IKavrel2UserInfo : public IKavrel2UserBase
{
public:
  // A new list of the tags in byte order; the caller releases it.
  virtual IKavrel2Strings *getTags() = 0;
  // 32 (the maker's own currency) plus a bit per auto-payment tag.
  virtual uint32_t getPaymentFlags() = 0;
  virtual const char *getNickOrig() = 0;
  virtual const char *getNickSfx() = 0;
  virtual const char *getLogin() = 0;
  // Restarts the walk of nextMeta; the value is never null and means nothing else.
  virtual void *rewindMeta() = 0;
  // The next "meta" entry; false (nothing written) past the last.
  virtual bool nextMeta(const char **key, const char **value) = 0;

protected:
  ~IKavrel2UserInfo() = default;
};

class KavBasicUserInfo final : public IKavrel2UserInfo
{
public:
  KavBasicUserInfo(const std::string &userIdText, const std::string &login, const std::string &nick,
                   const std::string &token, const std::string &tags, const std::string &nickOrig,
                   const std::string &nickSfx, const std::map<std::string, std::string> &meta);
  KavBasicUserInfo(const KavBasicUserInfo &) = delete;
  KavBasicUserInfo &operator=(const KavBasicUserInfo &) = delete;

  int64_t getUserId() override { return userId; }
  const char *getNick() override { return nick.c_str(); }
  void release() override { delete this; }
  const char *getToken() override { return token.c_str(); }
  IKavrel2Strings *getTags() override;
  uint32_t getPaymentFlags() override { return paymentFlags; }
  const char *getNickOrig() override { return nickOrig.c_str(); }
  const char *getNickSfx() override { return nickSfx.c_str(); }
  const char *getLogin() override { return login.c_str(); }
  void *rewindMeta() override;
  bool nextMeta(const char **key, const char **value) override;

private:
  ~KavBasicUserInfo() = default;

  int64_t userId = 0;
  std::string login;
  std::string nick;
  std::string nickOrig;
  std::string nickSfx;
  std::string token;
  std::set<std::string> tags;
  uint32_t paymentFlags = 32;
  std::map<std::string, std::string> meta;
  std::map<std::string, std::string>::const_iterator metaCursor;
};
