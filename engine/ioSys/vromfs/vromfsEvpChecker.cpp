// A pack signature checker over an OpenSSL public key. The key always comes
// from the caller (a setting, a file it trusts); none is built in.
#include <ioSys/tarsVromfsSign.h>

#include <openssl/evp.h>

#include <memory>

namespace
{
class EvpChecker final : public VromfsSignatureChecker
{
public:
  EvpChecker(EVP_PKEY *key, bool accept_unsigned) : key(key), acceptUnsigned(accept_unsigned)
  {
    EVP_PKEY_up_ref(key);
    ctx = EVP_MD_CTX_new();
    ready = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1;
  }
  ~EvpChecker() override
  {
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }

  void release() override { delete this; }
  bool append(const void *data, size_t size) override
  {
    ready = ready && (size == 0 || EVP_DigestVerifyUpdate(ctx, data, size) == 1);
    return ready;
  }
  bool verify(const void *signature, size_t size) override
  {
    if (!ready || !signature || size == 0)
      return false;
    ready = false; // the context is spent either way
    return EVP_DigestVerifyFinal(ctx, static_cast<const unsigned char *>(signature), size) == 1;
  }
  bool acceptsUnsigned() override { return acceptUnsigned; }

private:
  EVP_PKEY *key;
  EVP_MD_CTX *ctx = nullptr;
  bool acceptUnsigned;
  bool ready = false;
};
} // namespace

VromfsSignatureChecker *create_vromfs_evp_checker(EVP_PKEY *public_key, bool accept_unsigned)
{
  return public_key ? new EvpChecker(public_key, accept_unsigned) : nullptr;
}

VromfsCheckerFactory make_vromfs_evp_checker_factory(EVP_PKEY *public_key, bool accept_unsigned)
{
  if (!public_key)
    return {};
  EVP_PKEY_up_ref(public_key);
  // The factory may be copied; its copies share the one key reference.
  std::shared_ptr<EVP_PKEY> ref(public_key, EVP_PKEY_free);
  return [ref, accept_unsigned](VromfsSignatureChecker **out) {
    if (out)
      *out = create_vromfs_evp_checker(ref.get(), accept_unsigned);
  };
}
