#pragma once
// KavSessionString: the session's text result object, also made by the
// launcher where an SDK callback expects an IKavrel2String back; KavBinary,
// its byte result object.
#include <kav/kavSessionApi.h>

#include <string>
#include <string_view>
#include <vector>

class KavSessionString final : public IKavrel2String
{
public:
  explicit KavSessionString(std::string_view value = {}) : text(value) {}
  KavSessionString(const KavSessionString &) = delete;
  KavSessionString &operator=(const KavSessionString &) = delete;

  // Destroys the object and its text.
  void release() override;
  // The same for any string result; null is ignored.
  static void release(IKavrel2String *value);

  size_t getLength() override { return text.size(); }
  const char *getText() override { return text.c_str(); }

private:
  ~KavSessionString() = default;

  std::string text;
};

class KavBinary final : public IKavrel2Binary
{
public:
  KavBinary(const void *data, size_t size)
      : bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size)
  {
  }
  KavBinary(const KavBinary &) = delete;
  KavBinary &operator=(const KavBinary &) = delete;

  // Destroys the object and its bytes.
  void release() override;
  // The same for any byte result; null is ignored.
  static void release(IKavrel2Binary *value);

  int32_t getSize() override { return int32_t(bytes.size()); }
  const uint8_t *getData() override { return bytes.data(); }

private:
  ~KavBinary() = default;

  std::vector<uint8_t> bytes;
};
