// Name-id readers: one body per storage form, chosen once per call by
// `paramsOffset`, so the scan and the value access never branch on the form.
#include "dataBlockShared.h"

#include <cstring>

// Finds the first param with a given name id and returns its value, or the caller's default when
// the name is absent or the stored type does not suit. findParamIn yields an index, recordsIn
// gives the array it applies to, and valueIn or strText resolves where the value lives. The int
// and int64 getters share int64ByNameIdIn, which accepts either width; the others need the exact
// type. The Packed and Owned entry points do not test the form themselves, so a caller that picks
// one directly must have matched it to paramsArePacked().
template <bool Packed>
const DataBlock::Param *DataBlock::recordsIn() const
{
  if (!paramsCount)
    return nullptr;
  return Packed ? (const Param *)packedDataAt(paramsOffset) : ownedParams();
}

template <bool Packed>
int DataBlock::findParamIn(int name_id) const
{
  if (name_id < 0)
    return -1;
  const Param *p = recordsIn<Packed>();
  for (uint32_t i = 0; i < paramsCount; i++)
    if (p[i].nameId() == name_id)
      return int(i);
  return -1;
}

// Packed offsets count from the start of the packed area, owned ones from the end of the records,
// so the wrong `Packed` would read unrelated bytes.
template <bool Packed>
const void *DataBlock::valueIn(const Param &p) const
{
  int type = p.type();
  if (type == TYPE_STRING)
    return strText(p.value, Packed);
  if (isInlineType(type))
    return &p.value;
  return Packed ? packedDataAt(p.value) : data->buf + paramsBytes() + p.value;
}

// `out` is written only on success. The first param with the name decides: if its type differs,
// later params of the same name are not tried.
template <bool Packed>
bool DataBlock::readPlainByNameIdIn(int name_id, int type, void *out) const
{
  int idx = findParamIn<Packed>(name_id);
  if (idx < 0)
    return false;
  const Param &p = recordsIn<Packed>()[idx];
  if (p.type() != type)
    return false;
  // Bit 0 alone carries the value, so a proper bool is built from it instead of copying record
  // bytes.
  if (type == TYPE_BOOL)
    *(bool *)out = (p.value & 1u) != 0;
  else
    memcpy(out, valueIn<Packed>(p), typeSize(type));
  return true;
}

template <bool Packed>
bool DataBlock::int64ByNameIdIn(int name_id, int64_t &out) const
{
  int idx = findParamIn<Packed>(name_id);
  if (idx < 0)
    return false;
  const Param &p = recordsIn<Packed>()[idx];
  // The cast to int32_t makes the widening sign-extend: a stored 0xFFFFFFFF comes out as -1, not
  // 4294967295.
  if (p.type() == TYPE_INT)
    out = int32_t(p.value);
  else if (p.type() == TYPE_INT64)
    memcpy(&out, valueIn<Packed>(p), sizeof(out));
  else
    return false;
  return true;
}

template <bool Packed>
const char *DataBlock::strByNameIdIn(int name_id) const
{
  int idx = findParamIn<Packed>(name_id);
  if (idx < 0)
    return nullptr;
  const Param &p = recordsIn<Packed>()[idx];
  return p.type() == TYPE_STRING ? strText(p.value, Packed) : nullptr;
}

bool DataBlock::readPlainByNameId(int name_id, int type, void *out) const
{
  return paramsArePacked() ? readPlainByNameIdIn<true>(name_id, type, out)
                           : readPlainByNameIdIn<false>(name_id, type, out);
}

int DataBlock::getIntByNameIdPacked(int name_id, int def) const
{
  int64_t v = 0;
  // An int64 param outside the int range yields `def` instead of a truncated number: a stored
  // 3000000000 gives `def`, a stored 7 gives 7.
  return int64ByNameIdIn<true>(name_id, v) && datablock_fits_int(v) ? int(v) : def;
}
int DataBlock::getIntByNameIdOwned(int name_id, int def) const
{
  int64_t v = 0;
  return int64ByNameIdIn<false>(name_id, v) && datablock_fits_int(v) ? int(v) : def;
}
int DataBlock::getIntByNameId(int name_id, int def) const
{
  return paramsArePacked() ? getIntByNameIdPacked(name_id, def) : getIntByNameIdOwned(name_id, def);
}

int64_t DataBlock::getInt64ByNameIdPacked(int name_id, int64_t def) const
{
  int64_t v = 0;
  return int64ByNameIdIn<true>(name_id, v) ? v : def;
}
int64_t DataBlock::getInt64ByNameIdOwned(int name_id, int64_t def) const
{
  int64_t v = 0;
  return int64ByNameIdIn<false>(name_id, v) ? v : def;
}
int64_t DataBlock::getInt64ByNameId(int name_id, int64_t def) const
{
  return paramsArePacked() ? getInt64ByNameIdPacked(name_id, def) : getInt64ByNameIdOwned(name_id, def);
}

const char *DataBlock::getStrByNameIdPacked(int name_id, const char *def) const
{
  // Null means the name is missing or its first param is not a string; both fall back to `def`,
  // which may itself be null.
  const char *s = strByNameIdIn<true>(name_id);
  return s ? s : def;
}
const char *DataBlock::getStrByNameIdOwned(int name_id, const char *def) const
{
  const char *s = strByNameIdIn<false>(name_id);
  return s ? s : def;
}
const char *DataBlock::getStrByNameId(int name_id, const char *def) const
{
  return paramsArePacked() ? getStrByNameIdPacked(name_id, def) : getStrByNameIdOwned(name_id, def);
}

// The general forms of these go through readPlainByNameId, which picks the form.
#define TARS_BLK_PLAIN_FORMS(T, V, DEF, CODE)                                 \
  V DataBlock::get##T##ByNameIdPacked(int name_id, DEF def) const             \
  {                                                                           \
    V v{};                                                                    \
    return readPlainByNameIdIn<true>(name_id, CODE, &v) ? v : def;            \
  }                                                                           \
  V DataBlock::get##T##ByNameIdOwned(int name_id, DEF def) const              \
  {                                                                           \
    V v{};                                                                    \
    return readPlainByNameIdIn<false>(name_id, CODE, &v) ? v : def;           \
  }
TARS_BLK_PLAIN_FORMS(Bool, bool, bool, TYPE_BOOL)
TARS_BLK_PLAIN_FORMS(Real, float, const float &, TYPE_REAL)
TARS_BLK_PLAIN_FORMS(E3dcolor, E3DCOLOR, const E3DCOLOR &, TYPE_E3DCOLOR)
TARS_BLK_PLAIN_FORMS(Tm, TMatrix, const TMatrix &, TYPE_MATRIX)
#undef TARS_BLK_PLAIN_FORMS
