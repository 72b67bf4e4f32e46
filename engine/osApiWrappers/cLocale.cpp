// tars_c_locale: the "C" locale object for locale-independent formatting and parsing.
// Created once and never freed: threads may hold it until the process ends.
#include <util/tarsCLocale.h>

locale_t tars_c_locale()
{
  // Created once, never freed: threads may hold it until the process ends.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}
