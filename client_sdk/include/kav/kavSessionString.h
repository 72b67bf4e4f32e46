#pragma once
// KavSessionString: the session's text result object, also made by the
// launcher where an SDK callback expects an IKavrel2String back.
#include <kav/kavSessionApi.h>

#include <string>
#include <string_view>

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
