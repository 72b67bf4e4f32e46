#pragma once
// Number formatting must not follow the process locale (the UI toolkit sets
// it from the user's language, where "1.5" prints as "1,5"). Scoped use of a
// cached "C" locale for the calling thread.
#include <locale.h>

locale_t tars_c_locale();

class CLocaleScope
{
public:
  CLocaleScope() : prev(uselocale(tars_c_locale())) {}
  ~CLocaleScope() { uselocale(prev); }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
  locale_t prev;
};
