#pragma once
// The process locale switched to German for one scope, so tests can show
// that numbers are written and read with a '.' whatever the user's locale
// (German writes "1,5"). scripts/install-deps generates the locales.
#include <testing/prerequisite.h>

#include <clocale>
#include <string>

class GermanLocaleScope
{
public:
  // `category` as for setlocale (LC_NUMERIC, LC_ALL); `charset` names the
  // variant ("UTF-8", "ISO-8859-1").
  explicit GermanLocaleScope(int category = LC_NUMERIC, const char *charset = "UTF-8")
    : cat(category), name(std::string("de_DE.") + charset)
  {
    const char *old = setlocale(category, nullptr);
    previous = old ? old : "C";
    active = setlocale(category, name.c_str()) != nullptr;
  }
  ~GermanLocaleScope() { restore(); }
  GermanLocaleScope(const GermanLocaleScope &) = delete;
  GermanLocaleScope &operator=(const GermanLocaleScope &) = delete;

  // Whether the locale is installed and now in use.
  bool ok() const { return active; }
  const std::string &localeName() const { return name; }
  // Puts the previous locale back before the scope ends (idempotent).
  void restore()
  {
    if (active)
      setlocale(cat, previous.c_str());
    active = false;
  }

private:
  int cat;
  std::string name;
  std::string previous;
  bool active = false;
};

// In a test body: declares `scope` and returns from the test (skipped, or
// failed under CI) when the locale is not installed.
#define GERMAN_LOCALE_OR_RETURN(scope, ...) \
  GermanLocaleScope scope{__VA_ARGS__};     \
  TEST_NEEDS(scope.ok(), "the " + scope.localeName() + " locale (Debian package locales)")
