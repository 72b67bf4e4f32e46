#pragma once
// kav_find reading every folder through glob, as it does for patterns the
// listing cannot answer; tests compare it with the listing's results.
#include <kav/kavFind.h>

void kav_find_via_glob(KavPathSet &result, const KavPath &folder, std::string_view pattern,
  const KavPathSet &exclusions, uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited);
