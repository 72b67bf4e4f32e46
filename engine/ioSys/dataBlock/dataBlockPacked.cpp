// Laying down the packed form: one allocation holding the shared record and
// the packed area, in the layout a binary dump lands in.
#include "dataBlockShared.h"

#include <cstring>
#include <new>

// Computes the offsets of a packed area and fills one from a list of block specs. The build goes
// over the specs twice: the first pass counts params and out-of-line bytes, because the single
// allocation must be sized before anything is written, and the second copies values and records
// and constructs the blocks in place. The masks round up: 10 complex bytes, 3 records of 8 bytes
// and 2 blocks put the records at 12 and the blocks at 36 rounded up to 40.
PackedAreaLayout datablock_packed_layout(uint32_t complex_size, uint32_t params_count, uint32_t blocks_count)
{
  PackedAreaLayout l;
  l.paramsAt = (complex_size + 3) & ~3u;
  l.blocksAt = (l.paramsAt + params_count * uint32_t(sizeof(DataBlock::Param)) + 7) & ~7u;
  l.bytes = l.blocksAt + blocks_count * uint32_t(sizeof(DataBlock));
  return l;
}

void datablock_build_packed(DataBlock &dst, const PackedBlockSpec *blocks, uint32_t count)
{
  uint32_t params = 0, complex = 0;
  for (uint32_t b = 0; b < count; b++)
    for (uint32_t i = 0; i < blocks[b].paramCount; i++)
    {
      const PackedParamSpec &p = blocks[b].params[i];
      params++;
      if (p.type == DataBlock::TYPE_STRING)
        complex += uint32_t(strlen((const char *)p.value)) + 1;
      else if (!DataBlock::isInlineType(p.type))
        complex += DataBlock::typeSize(p.type);
    }
  PackedAreaLayout layout = datablock_packed_layout(complex, params, count);
  DataBlockShared *s = datablock_alloc_packed_shared(layout.bytes);
  s->packedBlocksCount = count;
  s->packedBlocksOffset = layout.blocksAt;
  char *area = const_cast<char *>(s->packedArea());
  auto name_id = [s](const char *name) { return name ? s->nameMap.addNameId(name) : -1; };

  uint32_t recAt = layout.paramsAt, complexAt = 0;
  DataBlock *array = (DataBlock *)(area + layout.blocksAt);
  for (uint32_t b = 0; b < count; b++)
  {
    const PackedBlockSpec &spec = blocks[b];
    uint32_t paramsOffset = recAt;
    for (uint32_t i = 0; i < spec.paramCount; i++)
    {
      const PackedParamSpec &p = spec.params[i];
      DataBlock::Param rec{uint32_t(name_id(p.name)) | (uint32_t(p.type) << 24), 0};
      // A bool source supplies one byte, so the upper bytes of `value` keep the zero they were
      // initialised with.
      if (DataBlock::isInlineType(p.type))
        memcpy(&rec.value, p.value, p.type == DataBlock::TYPE_BOOL ? 1 : 4);
      else
      {
        // The size must match what the first pass added for this value, terminator included, or
        // the values would run into the records.
        uint32_t n = p.type == DataBlock::TYPE_STRING ? uint32_t(strlen((const char *)p.value)) + 1
                                                      : DataBlock::typeSize(p.type);
        memcpy(area + complexAt, p.value, n);
        rec.value = complexAt;
        complexAt += n;
      }
      memcpy(area + recAt, &rec, sizeof(rec));
      recAt += sizeof(rec);
    }
    new (array + b) DataBlock(s, name_id(spec.name), uint16_t(spec.paramCount), uint16_t(spec.childCount),
      spec.firstChild, paramsOffset);
  }
  DataBlockTreeAccess::adoptPackedRoot(dst, s, 0);
}
