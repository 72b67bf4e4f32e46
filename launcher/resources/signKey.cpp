#include <launcher/signKey.h>

#include <mutex>

namespace
{
std::mutex key_lock;
std::string &configured_key()
{
  static std::string key;
  return key;
}
} // namespace

std::string get_sign_public_key()
{
  std::lock_guard<std::mutex> g(key_lock);
  const std::string &key = configured_key();
  return key.empty() ? std::string(builtin_sign_public_key()) : key;
}

void set_sign_public_key(std::string_view pem)
{
  std::lock_guard<std::mutex> g(key_lock);
  configured_key().assign(pem);
}
