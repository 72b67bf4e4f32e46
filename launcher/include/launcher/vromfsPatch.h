#pragma once
// Rebuilds a resource image file in place before the new version is
// downloaded: the file is laid out as the new image will be, the data of
// every file whose name and size are unchanged is copied from the old image,
// everything else is left zero for the piece-verified download to fill.
// Verbose per-file messages follow set_res_patch_verbose.
#include <cstdint>

class DataBlock;

// The zero header region the rebuilt file starts with, for `count` list
// entries whose names (one terminating byte each) take `names_len` bytes.
int64_t vromfs_patch_header_size(int64_t count, int64_t names_len);

// `new_files`: one parameter per file of the new image, in order: name = the
// path inside the image, integer value = its size (0 or not an integer: a
// duplicate that takes no space). 1 when rebuilt, 0 when there was nothing
// to do (no old file, old file unusable, nothing changed), -1 on failure
// (the old file is then left as it was). A write error throws
// IGenSave::SaveException after removing the temporary file.
int patch_update_vromfs_pack(const char *path, const DataBlock &new_files);
