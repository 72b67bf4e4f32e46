#pragma once
// Base64 for scripts: the codec Base64Buffer (standard alphabet with '='
// padding, and the URL-safe one without) and the native module "base64".
#include <cstddef>
#include <cstdint>
#include <string>

class SqModules;

// Owns one block holding either a text to decode (setText) or the result of
// an encoding (with its terminating zero; size counts that zero).
class Base64Buffer
{
public:
  Base64Buffer() = default;
  Base64Buffer(const Base64Buffer &) = delete;
  Base64Buffer &operator=(const Base64Buffer &) = delete;
  ~Base64Buffer();

  void setText(const char *text);
  void encode(const void *bytes, size_t n);
  void encodeUrl(const void *bytes, size_t n);

  // What decoding the held text yields at most: 3 * (length - trailing '=') / 4.
  int32_t decodedSize() const;
  // Into at least decodedSize() bytes; the count written. A line feed or a
  // space is skipped, a zero byte or '=' ends, other bytes outside the
  // alphabet read as 0.
  int32_t decodeTo(uint8_t *dest) const;
  // The decoded bytes up to the first zero byte.
  void decodeToString(std::string &out) const;
  // '-' and '_' turned into '+' and '/' first.
  void decodeUrlToString(std::string &out);

  const char *text() const { return data ? data : ""; }
  int32_t textLength() const;
  int32_t bufferSize() const { return size; }
  int32_t bufferCapacity() const { return capacity; }

private:
  void replaceBlock(char *block, int32_t new_size, int32_t new_capacity);

  char *data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;
};

namespace bindnuvel
{
// The module "base64". encodeBlk takes instances of the script class
// "DataBlock" once that class is bound in the VM.
void bind_base64(SqModules *modules);
} // namespace bindnuvel
