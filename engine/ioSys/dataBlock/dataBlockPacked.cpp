// Laying down the packed form: one allocation holding the shared record and
// the packed area.
#include "dataBlockShared.h"

#include <cstring>
#include <new>
#include <vector>

void datablock_build_packed(DataBlock &dst, const PackedBlockSpec *blocks, uint32_t count)
{
  // Sizes first: records of all blocks, then complex values, then texts.
  uint32_t records = 0, complex = 0, texts = 0;
  for (uint32_t b = 0; b < count; b++)
    for (uint32_t i = 0; i < blocks[b].paramCount; i++)
    {
      const PackedParamSpec &p = blocks[b].params[i];
      records += sizeof(DataBlock::Param);
      if (p.type == DataBlock::TYPE_STRING)
        texts += uint32_t(strlen((const char *)p.value)) + 1;
      else if (!DataBlock::isInlineType(p.type))
        complex += DataBlock::typeSize(p.type);
    }
  uint32_t blocksAt = (records + complex + texts + 7) & ~7u;
  DataBlockShared *s = datablock_alloc_packed_shared(blocksAt + count * uint32_t(sizeof(DataBlock)));
  s->packedBlocksCount = count;
  s->packedBlocksOffset = blocksAt;
  char *area = const_cast<char *>(s->packedArea());
  auto name_id = [s](const char *name) { return name ? s->nameMap.addNameId(name) : -1; };

  uint32_t recAt = 0, complexAt = records, textAt = records + complex;
  DataBlock *array = (DataBlock *)(area + blocksAt);
  for (uint32_t b = 0; b < count; b++)
  {
    const PackedBlockSpec &spec = blocks[b];
    uint32_t paramsOffset = recAt;
    for (uint32_t i = 0; i < spec.paramCount; i++)
    {
      const PackedParamSpec &p = spec.params[i];
      DataBlock::Param rec{uint32_t(name_id(p.name)) | (uint32_t(p.type) << 24), 0};
      if (p.type == DataBlock::TYPE_STRING)
      {
        uint32_t n = uint32_t(strlen((const char *)p.value)) + 1;
        memcpy(area + textAt, p.value, n);
        rec.value = textAt;
        textAt += n;
      }
      else if (DataBlock::isInlineType(p.type))
        memcpy(&rec.value, p.value, p.type == DataBlock::TYPE_BOOL ? 1 : 4);
      else
      {
        memcpy(area + complexAt, p.value, DataBlock::typeSize(p.type));
        rec.value = complexAt;
        complexAt += DataBlock::typeSize(p.type);
      }
      memcpy(area + recAt, &rec, sizeof(rec));
      recAt += sizeof(rec);
    }
    new (array + b) DataBlock(s, name_id(spec.name), uint16_t(spec.paramCount), uint16_t(spec.childCount),
      spec.firstChild, paramsOffset);
  }
  DataBlockTreeAccess::adoptPackedRoot(dst, s, 0);
}
