// The public key manifests and archives are checked against: the configured one, else the built-in default.
// Read and set under one lock, since the download threads check signatures too.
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

std::string sign_key_from_setting(std::string_view text)
{
  if (text.empty() || text.find("-----BEGIN") != std::string_view::npos)
    return std::string(text);
  // PEM readers take body lines of at most 64 characters.
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t at = 0; at < text.size(); at += 64)
  {
    pem.append(text.substr(at, 64));
    pem += '\n';
  }
  pem += "-----END PUBLIC KEY-----\n";
  return pem;
}
