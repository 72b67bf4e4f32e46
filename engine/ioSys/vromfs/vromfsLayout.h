#pragma once
// A dump as stored (before relocation): its tables read through bounds-
// checked accessors. Parsing applies the layout rules every constructor
// and the content signature check rely on, so that after a successful
// parse every name lies in the held bytes and ends in a NUL there, and
// every file lies inside the dump.
#include <osApiWrappers/tarsVromfsDump.h>

#include <cstdint>

// What the image's extended header says about the dump.
struct VromfsExtInfo
{
  bool present = false;
  uint16_t size = 0;
  uint16_t flags = 0;
  uint32_t version = 0;
  uint32_t kindTableOfs = 0;
};

struct VromfsDumpLayout
{
  const uint8_t *dump = nullptr;
  uint32_t held = 0; // bytes of the dump in memory (a file-backed pack holds its table part)
  uint32_t size = 0; // the whole dump
  uint32_t count = 0;
  uint32_t nameOfs = 0, dataOfs = 0;
  bool extDumpHeader = false;
  uint32_t tablePartSize = 0, digestOfs = 0;
  // The kind bytes (after the leading mark), or null.
  const uint8_t *kinds = nullptr;

  // Null for an entry without a name.
  const char *name(uint32_t i) const;
  uint32_t fileOffset(uint32_t i) const;
  uint32_t fileSize(uint32_t i) const;
};

enum class VromfsLayoutUse
{
  READ,     // only read where it lies
  RELOCATE, // its tables will be turned into pointers where they lie
};

// `held` bytes of a dump of `size` bytes; `held` is `size` for a dump in
// memory. False for any table, name, file or kind table outside its bounds.
// For RELOCATE the name and data tables must also be aligned for pointers
// and overlap neither each other nor any name, since relocation rewrites
// them. `ext_dump_header` treats the dump as having the extended dump
// header whatever its name table offset.
bool parse_vromfs_dump_layout(const uint8_t *dump, uint32_t held, uint32_t size, const VromfsExtInfo &ext,
  VromfsLayoutUse use, VromfsDumpLayout &out, bool ext_dump_header = false);

// Turns the tables of a dump parsed for RELOCATE into the pack's names and
// data, in place. Data pointers are `data_base` + offset: the dump's address
// for packs in memory, the dump's file offset for file-backed ones.
void relocate_vromfs_dump(VromfsDump &pack, const VromfsDumpLayout &layout, uintptr_t data_base);
