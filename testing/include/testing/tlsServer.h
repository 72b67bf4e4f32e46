/*
 * Turns freshly generated keys into PEM text once, then runs TLS connections on it. The first
 * TestPki::get() signs a server and a client certificate with a new CA, and later calls reuse the
 * result. TlsServer loads the server pair into one SSL_CTX, and its listener passes each
 * connection's socket to serve(). There the handshake, one request, its recording and the
 * handler's reply follow in that order. The recorded requests and client names are shared with the
 * getters under one mutex.
 */
#pragma once
// Test helpers for HTTPS: a throw-away certificate authority with a server
// certificate for 127.0.0.1-127.0.0.8/localhost and a client certificate (its key
// also pass-phrase protected), made in memory at run time; and an HTTPS
// server on the loopback listener that may demand a client certificate.
#include <testing/loopbackServer.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Holds PEM text only: the OpenSSL objects behind it are freed when make() returns, so a user
// parses the text again.
struct TestPki
{
  std::string caCert;
  std::string serverCert, serverKey;
  std::string clientCert, clientKey;
  std::string clientKeyEncrypted; // AES-256 under `clientKeyPassword`
  std::string clientKeyPassword = "tls-test-pass";

  // Built once per process: key generation is the slow part.
  static const TestPki &get()
  {
    // Initialisation of a local static is thread-safe, so servers made on several threads at once
    // still share one CA.
    static const TestPki pki = make();
    return pki;
  }

  static std::vector<uint8_t> bytes(const std::string &pem) { return {pem.begin(), pem.end()}; }

private:
  struct KeyFree
  {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
  };
  struct CertFree
  {
    void operator()(X509 *c) const { X509_free(c); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Cert = std::unique_ptr<X509, CertFree>;

  // Checks in every build, unlike assert, and prints OpenSSL's error queue before aborting.
  static void must(bool ok)
  {
    if (!ok)
    {
      ERR_print_errors_fp(stderr);
      std::abort();
    }
  }

  // `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
  // critical. The context names issuer and subject because "hash" and "keyid" are worked out from
  // those certificates.
  static void add_ext(X509 *cert, X509 *issuer, int nid, const char *value)
  {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    must(ext && X509_add_ext(cert, ext, -1) == 1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }

  // Signed by `issuer` (self-signed when null).
  static Cert make_cert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                        const std::vector<std::pair<int, const char *>> &extensions)
  {
    Cert cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    must(cert && X509_set_version(cert.get(), 2) == 1);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a slightly slow clock still accepts it, until 7 days (604800
    // seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    // The key has to be in place before the extensions: "hash" digests the subject's public key.
    must(X509_set_pubkey(cert.get(), key) == 1);
    // Points into the certificate, so the entry added below edits it directly and nothing is freed
    // here. A self-signed certificate reuses this name as issuer, hence the CN comes first.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                               -1, 0);
    must(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1);
    X509 *signer = issuer ? issuer : cert.get();
    for (const auto &[nid, value] : extensions)
      add_ext(cert.get(), signer, nid, value);
    // Signing comes last because the signature covers every field above. It returns the
    // signature's length, so success is any positive value. Pass `issuer` and `issuerKey` together
    // or leave both null, or the issuer name and the signing key will not match.
    must(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0);
    return cert;
  }

  static std::string pem_of(const std::function<int(BIO *)> &write)
  {
    BIO *bio = BIO_new(BIO_s_mem());
    must(bio && write(bio) == 1);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
  }

  static TestPki make()
  {
    TestPki pki;
    Key caKey(EVP_EC_gen("P-256")), serverKey(EVP_EC_gen("P-256")), clientKey(EVP_EC_gen("P-256"));
    must(caKey && serverKey && clientKey);
    // The CA comes first and carries a subject key identifier: "keyid:always" in the two
    // certificates below copies it and fails without one.
    Cert ca = make_cert(caKey.get(), "Kelvarn Test CA", nullptr, nullptr, 1,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
    // Clients that connect by IP address match it against the IP entries here, not against the
    // common name, so a further loopback address needs its own entry.
    Cert server = make_cert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2,
                            {{NID_basic_constraints, "CA:FALSE"},
                             {NID_ext_key_usage, "serverAuth"},
                             {NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,IP:127.0.0.6,"
                                                      "IP:127.0.0.7,IP:127.0.0.8,DNS:localhost"},
                             {NID_authority_key_identifier, "keyid:always"}});
    Cert client = make_cert(clientKey.get(), "kelvarn-test-client", ca.get(), caKey.get(), 3,
                            {{NID_basic_constraints, "CA:FALSE"},
                             {NID_ext_key_usage, "clientAuth"},
                             {NID_authority_key_identifier, "keyid:always"}});
    pki.caCert = pem_of([&](BIO *b) { return PEM_write_bio_X509(b, ca.get()); });
    pki.serverCert = pem_of([&](BIO *b) { return PEM_write_bio_X509(b, server.get()); });
    pki.serverKey = pem_of(
      [&](BIO *b) { return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    pki.clientCert = pem_of([&](BIO *b) { return PEM_write_bio_X509(b, client.get()); });
    pki.clientKey = pem_of(
      [&](BIO *b) { return PEM_write_bio_PrivateKey(b, clientKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    // The same client key again, encrypted. The password is already set by its member initialiser.
    pki.clientKeyEncrypted = pem_of([&](BIO *b) {
      return PEM_write_bio_PrivateKey(b, clientKey.get(), EVP_aes_256_cbc(),
                                      reinterpret_cast<const unsigned char *>(pki.clientKeyPassword.data()),
                                      static_cast<int>(pki.clientKeyPassword.size()), nullptr, nullptr);
    });
    return pki;
  }
};

// HTTPS on 127.0.0.1 with the test server certificate. The handler gives
// the whole answer for a request; with `demandClientCert` a client without
// a certificate from the test CA is refused in the handshake.
class TlsServer
{
public:
  using Handler = std::function<std::string(const SeenRequest &)>;

  explicit TlsServer(Handler h, bool demandClientCert = false, const char *address = "127.0.0.1")
      : handler(std::move(h)), ctx(make_context(demandClientCert)), listener([this](int fd) { serve(fd); }, address)
  {
    // OpenSSL writes with plain write(): a client that hung up must not
    // end the test process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  // On a socket from LoopbackListener::bind_loopback.
  TlsServer(Handler h, const char *address, int boundFd)
      : handler(std::move(h)), ctx(make_context(false)),
        listener([this](int fd) { serve(fd); }, address, boundFd, true)
  {
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~TlsServer() = default;

  // `path` is appended straight after the port, so it must begin with a slash.
  std::string url(std::string_view path) const
  {
    return "https://" + listener.address() + ":" + std::to_string(listener.port()) + std::string(path);
  }
  int port() const { return listener.port(); }
  size_t connections() const { return listener.connections(); }
  // Returns a copy taken under the lock, which stays valid while further connections add to the
  // list.
  std::vector<SeenRequest> requests() const
  {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  // Common names of the client certificates that completed a handshake.
  std::vector<std::string> clientNames() const
  {
    std::lock_guard<std::mutex> g(lock);
    return clients;
  }

private:
  struct CtxFree
  {
    void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
  };

  static std::unique_ptr<SSL_CTX, CtxFree> make_context(bool demandClientCert)
  {
    const TestPki &pki = TestPki::get();
    std::unique_ptr<SSL_CTX, CtxFree> c(SSL_CTX_new(TLS_server_method()));
    BIO *certBio = BIO_new_mem_buf(pki.serverCert.data(), static_cast<int>(pki.serverCert.size()));
    BIO *keyBio = BIO_new_mem_buf(pki.serverKey.data(), static_cast<int>(pki.serverKey.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The certificate goes in before the key, so that OpenSSL can reject a key that does not
    // belong to it. The context takes its own references, hence the frees below.
    if (!c || !cert || !key || SSL_CTX_use_certificate(c.get(), cert) != 1 ||
        SSL_CTX_use_PrivateKey(c.get(), key) != 1)
      std::abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (demandClientCert)
    {
      BIO *caBio = BIO_new_mem_buf(pki.caCert.data(), static_cast<int>(pki.caCert.size()));
      X509 *ca = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
      if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(c.get()), ca) != 1)
        std::abort();
      X509_free(ca);
      BIO_free(caBio);
      // SSL_VERIFY_PEER alone would request a certificate but accept a client that sends none; the
      // second flag makes that fail too.
      SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return c;
  }

  // Serves one request per connection. If the handshake or the read fails, nothing is recorded and
  // the handler is not called. SSL_set_fd does not take over the descriptor, so SSL_free leaves it
  // open for the caller.
  void serve(int fd)
  {
    SSL *ssl = SSL_new(ctx.get());
    if (!ssl)
      return;
    SSL_set_fd(ssl, fd);
    SeenRequest request;
    if (SSL_accept(ssl) == 1 &&
        read_http_request(
          [ssl](char *b, size_t n) { return static_cast<ssize_t>(SSL_read(ssl, b, static_cast<int>(n))); },
          request))
    {
      {
        if (const char *sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
          request.serverName = sni;
        // Held to the end of this block only, so a slow handler, or one that calls requests(),
        // does not block on it. Recording before replying means a client that has its answer will
        // find its request in the list.
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(request);
        // Null when the client presented no certificate, as when none was demanded. Otherwise it
        // is a new reference, freed below.
        if (X509 *peer = SSL_get1_peer_certificate(ssl))
        {
          // Zero-filled, so a subject without a common name gives an empty string; longer names
          // are cut to 255 characters.
          char name[256] = {};
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
          clients.emplace_back(name);
          X509_free(peer);
        }
      }
      const std::string reply = handler(request);
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      // Sends close_notify without waiting for the client's, so the client can tell the end of the
      // reply from a cut connection.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  Handler handler;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  // Guards `seen` and `clients`; mutable so that the const getters can take it.
  mutable std::mutex lock;
  std::vector<SeenRequest> seen;
  std::vector<std::string> clients;
  // Keep this last: members are built in declaration order and destroyed in reverse, so everything
  // serve() uses exists before the listener and outlives it.
  LoopbackListener listener;
};
