#pragma once
// String lists handed to the application: the IKavrel2Strings interface
// and the two lists behind it, the session's (KavSessionStrings) and the
// downloader's (KavdStrings). Both are a vector of strings the creator fills
// before handing the list out; the receiver releases it through release().
#include <cstdint>
#include <string>
#include <vector>

class IKavrel2Strings
{
public:
  // Destroys the list.
  virtual void release() = 0;
  virtual uint32_t getCount() = 0;
  // Null when the index is not below the count.
  virtual const char *getString(uint32_t index) = 0;

protected:
  virtual ~IKavrel2Strings() = default;
};

// Releases a list; null does nothing.
inline void kav_release_strings(IKavrel2Strings *list)
{
  if (list)
    list->release();
}

// The one implementation both named lists share.
class KavStringVector : public IKavrel2Strings
{
public:
  KavStringVector() = default;
  explicit KavStringVector(std::vector<std::string> items) : strings(std::move(items)) {}

  void release() override { delete this; }
  // Counts beyond 32 bits are cut to the largest count.
  uint32_t getCount() override;
  const char *getString(uint32_t index) override;

  std::vector<std::string> strings;

protected:
  ~KavStringVector() override = default;
};

class KavSessionStrings final : public KavStringVector
{
public:
  using KavStringVector::KavStringVector;

private:
  ~KavSessionStrings() override = default;
};

class KavdStrings final : public KavStringVector
{
public:
  using KavStringVector::KavStringVector;

private:
  ~KavdStrings() override = default;
};
