#pragma once
// Find-first / find-next over the entries of a folder that match a file-name
// mask with '*' and '?'. A relative mask is listed under each base path in
// turn. Always end a search with find_close.
#include <stdint.h>

struct FindFileState;

struct FindFileData
{
  int32_t basePathIndex = -1; // -2: absolute mask; -1: no search open
  uint8_t attrMask = 0;       // 0x10: folders too
  FindFileState *state = nullptr;
  char mask[468] = {};
  char name[516] = {};
  int64_t atime = -1, mtime = -1, ctime = -1;
  int32_t size = 0;
  int32_t attr = 0; // 1 for a file, 17 for a folder
};

constexpr uint8_t FF_ATTR_FOLDER = 0x10;
constexpr int TARS_MAX_FIND_STATES = 32;

int find_first_file(const char *mask, uint8_t attr_mask, FindFileData *fd);
int find_next_file(FindFileData *fd);
int find_close(FindFileData *fd);

// '*' any run (also empty), '?' one character; everything else, '['
// included, only itself (with case).
bool wildcard_match(const char *pattern, const char *name);
