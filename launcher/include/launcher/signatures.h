#pragma once
// RSA signatures over SHA-256 digests (PKCS#1 v1.5) on resource archives
// and package manifests.
//
// Zip signature: the zip comment holds "zipsign:" and the base64 text of
// the signature over every byte before the comment length field of the
// end-of-central-directory record; a reader takes everything from the
// comment's start to the end of the file as the comment.
//
// Manifest signature: the bencoded top-level dictionary of a ".kavp" file
// holds the key "sign" with the signature bytes as its value; the signed
// data is the file with that key and its value cut out.
//
// Every check answers false after one debug-level line; nothing throws and
// no state is kept between calls, so any thread may call them.
#include <launcher/signKey.h>

#include <kav/kavPath.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

void sha256_bytes(const void *data, size_t size, std::vector<uint8_t> &digest);
// The digest of the next `n` bytes of `file`, read 65536 bytes at a time.
bool sha256_file_prefix(FILE *file, int64_t n, std::vector<uint8_t> &digest, const char *path);
bool sha256_file_from_start(FILE *file, int64_t n, std::vector<uint8_t> &digest, const char *path);

// `key_pem`: PEM text of an RSA public key.
bool verify_signature_with_key(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest,
  const std::string &key_pem);
// With the configured key of the kind (launcher/signKey.h); `name` names
// the data in the log lines.
bool verify_signature(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest, const char *name,
  SignedKind kind = SignedKind::RESOURCES);

// `window`: the last bytes of an archive, starting at archive offset
// `offset`. Finds the end record nearest the end (never at the window's
// first byte); `field_offset` gets the archive offset of its comment length
// field, which is also the length of the signed region; `comment`, when
// given, every byte after that field and its two bytes.
bool zip_find_comment(const uint8_t *window, size_t size, int64_t offset, int64_t &field_offset,
  std::vector<uint8_t> *comment);
// The same over the last 65558 bytes of an open file.
bool zip_find_comment_in_file(FILE *file, const char *path, int64_t &field_offset, std::vector<uint8_t> *comment);
// The same over an archive held whole in memory, with the file form's
// checks and lines ("File %s size too small", ".zip file %s seems invalid").
bool zip_find_comment_in_bytes(const uint8_t *data, size_t size, const char *name, int64_t &field_offset,
  std::vector<uint8_t> *comment);
// "zipsign:" + base64 -> the signature bytes.
bool parse_zip_signature(const std::vector<uint8_t> &comment, std::vector<uint8_t> &signature, const char *name);

bool verify_zip_file(const KavPath &path);
// A whole archive in memory; the lines name it `name`.
bool verify_zip_bytes(const uint8_t *data, size_t size, const char *name, SignedKind kind = SignedKind::RESOURCES);
// The lines name it ".zip".
bool verify_zip_buffer(const std::vector<uint8_t> &bytes);
bool verify_zip_buffer(const uint8_t *data, size_t size);
// Signs the archive with a PEM RSA private key file and replaces its
// comment (the file is cut after the new one). The comment length written
// (692 for a 4096-bit key), 0 on failure.
int sign_zip_file(const char *archive_path, const char *key_path);
// The RSA signature of a SHA-256 digest with a PEM private key file; `name`
// names the data in the failure line ("Couldn't verify %s, OpenSSL error").
bool sign_digest_with_key_file(const std::vector<uint8_t> &digest, const char *key_path,
  std::vector<uint8_t> &signature, const char *name);
// The signature a ".kavp" file carries as its "sign" entry: over the file's
// bytes without that entry (a bencoded dictionary keeps its keys sorted, so
// the manifest encoded without "sign" is exactly what a check cuts it to).
bool sign_kavp_bytes(const std::vector<uint8_t> &unsigned_bytes, const char *key_path, std::vector<uint8_t> &signature);

bool verify_kavp_file(const KavPath &path, const std::string &key_pem);
// Cuts the "sign" entry of the top-level dictionary out of `bytes`, then
// checks the signature over what is left.
bool verify_kavp_signature(std::vector<uint8_t> &bytes, const std::string &key_pem);
// The byte range [start, end) of the "sign" key and its value inside the
// top-level dictionary: 1 found, 0 no such key, -1 not a well-formed
// dictionary or a value that is not a non-empty byte string.
int find_kavp_signature(const uint8_t *data, size_t size, size_t &start, size_t &end, size_t &sign_start);
