// The public key manifests and archives are checked against: the configured one, else the built-in default.
// Read and set under one lock, since the download threads check signatures too.
#include <launcher/signKey.h>

#include <mutex>

namespace
{
std::mutex key_lock;
constexpr size_t KIND_COUNT = 3;
std::string &configured_key(SignedKind kind = SignedKind::RESOURCES)
{
  static std::string keys[KIND_COUNT];
  return keys[size_t(kind)];
}
} // namespace

std::string get_sign_public_key() { return get_sign_public_key(SignedKind::RESOURCES); }

void set_sign_public_key(std::string_view pem) { set_sign_public_key(SignedKind::RESOURCES, pem); }

std::string get_sign_public_key(SignedKind kind)
{
  std::lock_guard<std::mutex> g(key_lock);
  if (const std::string &own = configured_key(kind); !own.empty())
    return own;
  const std::string &main = configured_key();
  return main.empty() ? std::string(builtin_sign_public_key()) : main;
}

void set_sign_public_key(SignedKind kind, std::string_view pem)
{
  std::lock_guard<std::mutex> g(key_lock);
  configured_key(kind).assign(pem);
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
