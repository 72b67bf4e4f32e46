#pragma once
// Collects the names of files under a folder whose names end with a suffix
// ("*.ext" or a plain suffix; no other wildcards). Entries are copies from
// string_allocator (null for an empty name) appended to `list`; the result
// is the number added.
#include <generic/tarsVector.h>

int find_files_in_folder(tars::Vector<char *> &list, const char *folder, const char *suffix = "",
  bool from_packs = true, bool from_disk = true, bool recursive = false);
