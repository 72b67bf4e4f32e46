// Typed params: lookup, readers, setters, adders, removal and string storage.
#include "dataBlockShared.h"

#include <cstring>

using dblk::report_missing_param;

// Gives the first record in either storage form. An empty block gives null, which suits loops
// bounded by paramsCount; anything that indexes the result must check the count first.
const DataBlock::Param *DataBlock::getParamRecords() const
{
  if (!paramsCount)
    return nullptr;
  return paramsArePacked() ? (const Param *)packedDataAt(paramsOffset) : ownedParams();
}

// A string value is either a name id marked with STRING_IS_NAME or an offset to text. The offset
// counts from the packed area for packed params and from the name map's string pages for owned
// ones, so `packed` must describe the record that `value` came from.
const char *DataBlock::strText(uint32_t value, bool packed) const
{
  if (value & STRING_IS_NAME)
    return getName(int(value & ~STRING_IS_NAME));
  return packed ? packedDataAt(value) : shared->nameMap.stringPages().getData(value);
}

// For an inline type the result points into `p` itself, so `p` has to be the stored record or
// outlive the use of the pointer. Out-of-line values are laid end to end without padding, so wide
// ones may be unaligned and are read with memcpy.
const void *DataBlock::getParamData(const Param &p) const
{
  int type = p.type();
  if (type == TYPE_STRING)
    return strText(p.value, paramsArePacked());
  if (isInlineType(type))
    return &p.value;
  return paramsArePacked() ? packedDataAt(p.value) : data->buf + paramsBytes() + p.value;
}

uint32_t DataBlock::storeStrValueAsText(const char *text, size_t len)
{
  return shared->nameMap.stringPages().addString(text, uint32_t(len));
}

// Reuses a name that already has the same text and stores new text only when neither map knows it.
// The lookups do not add the text as a name. Null is stored as an empty string.
uint32_t DataBlock::storeStrValue(const char *text, size_t len)
{
  if (!text)
    text = "", len = 0;
  uint32_t ro = shared->roCount();
  if (shared->nameMap.nameCount())
  {
    // Name ids form one range with the read-only names first, so an id from the tree's own map is
    // shifted by their count: with 100 read-only names, own id 5 is stored as 105 plus the flag.
    int id = shared->nameMap.getNameId(text, len);
    if (id >= 0)
      return (ro + uint32_t(id)) | STRING_IS_NAME;
  }
  if (ro)
  {
    int id = shared->roNameMap->map.getNameId(text, len);
    if (id >= 0)
      return uint32_t(id) | STRING_IS_NAME;
  }
  return storeStrValueAsText(text, len);
}

int DataBlock::getParamType(uint32_t idx) const { return idx < paramsCount ? paramAt(idx)->type() : -1; }
int DataBlock::getParamNameId(uint32_t idx) const { return idx < paramsCount ? paramAt(idx)->nameId() : -1; }

// `after` is exclusive, so passing the last hit continues the search and a negative value starts
// at index 0. A negative name id, as an unknown name gives, matches nothing.
int DataBlock::findParam(int name_id, int after) const
{
  if (name_id < 0)
    return -1;
  const Param *p = getParamRecords();
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < paramsCount; i++)
    if (p[i].nameId() == name_id)
      return int(i);
  return -1;
}

// `before` is exclusive and is clamped to the count: with 3 params, a `before` of 5 starts at
// index 2. Passing the last hit continues downwards, and a hit at index 0 ends the walk through
// the `before <= 0` test.
int DataBlock::findParamBackward(int name_id, int before) const
{
  if (name_id < 0 || before <= 0)
    return -1;
  const Param *p = getParamRecords();
  for (int i = (before > paramsCount ? paramsCount : before) - 1; i >= 0; i--)
    if (p[i].nameId() == name_id)
      return i;
  return -1;
}

int DataBlock::paramCountById(int name_id) const
{
  int n = 0;
  for (int i = findParam(name_id); i >= 0; i = findParam(name_id, i))
    n++;
  return n;
}

bool DataBlock::removeParamById(uint32_t idx)
{
  if (idx >= paramsCount)
    return false;
  makeParamsOwned();
  // Erasing the record moves the values down by one record, and the lower count moves their base
  // by the same amount, so the stored offsets of the other params stay valid. An out-of-line value
  // of the removed param is not erased with it.
  eraseData(idx * sizeof(Param), sizeof(Param));
  paramsCount--;
  return true;
}

bool DataBlock::removeParam(const char *name)
{
  int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Walking backwards keeps the loop correct while it erases: a removal shifts only the records
  // above `i`, and the next search looks below it.
  for (int i = findParamBackward(id, paramsCount); i >= 0; i = findParamBackward(id, i))
    removed |= removeParamById(uint32_t(i));
  return removed;
}

bool DataBlock::changeParamName(uint32_t idx, const char *name)
{
  if (idx >= paramsCount)
    return false;
  if (!name)
  {
    dblk::report_refused_param(*this, "null name", "");
    return false;
  }
  int id = addNameId(name);
  // The unsigned comparison refuses a negative id as well as one too large for the 24 bits below
  // the type byte. Checking before makeParamsOwned leaves the params as they were on refusal.
  if (uint32_t(id) > MAX_PARAM_NAME_ID)
  {
    dblk::report_refused_param(*this, "name id does not fit 24 bits", name);
    return false;
  }
  makeParamsOwned();
  Param &p = ownedParams()[idx];
  // The top byte holds the type and must survive the rename.
  p.nameIdAndType = (p.nameIdAndType & 0xFF000000u) | uint32_t(id);
  return true;
}

bool DataBlock::swapParams(uint32_t a, uint32_t b)
{
  if (a >= paramsCount || b >= paramsCount)
    return false;
  if (a == b)
    return true;
  makeParamsOwned();
  // Swapping the records is enough: out-of-line offsets count from the common end of the records,
  // not from the record that holds them.
  std::swap(ownedParams()[a], ownedParams()[b]);
  return true;
}

// Inserts at `pos` and moves later params up by one; a `pos` past the end appends. Returns the
// index actually used, or -1 when the param is refused. Indexes the caller holds at or above that
// position are stale afterwards.
int DataBlock::insertStrParam(uint32_t pos, int name_id, const char *text)
{
  if (!canAddParam(name_id))
    return -1; // the count is 16 bits and the name id 24: neither may wrap
  makeParamsOwned();
  if (pos > paramsCount)
    pos = paramsCount;
  Param p{uint32_t(name_id) | (uint32_t(TYPE_STRING) << 24), storeStrValue(text, text ? strlen(text) : 0)};
  insertDataAt(pos * sizeof(Param), sizeof(Param), &p);
  paramsCount++;
  return int(pos);
}

// ---- adding ----

bool DataBlock::canAddParam(int name_id)
{
  // An id that names nothing in this tree is refused without a report; the two limit checks below
  // do report. Callers run this before makeParamsOwned, so a refusal does not change the storage
  // form.
  if (name_id < 0 || uint32_t(name_id) >= nameCount())
    return false;
  if (uint32_t(name_id) > MAX_PARAM_NAME_ID)
  {
    dblk::report_refused_param(*this, "name id does not fit 24 bits", getName(name_id));
    return false;
  }
  if (paramsCount >= MAX_COUNT)
  {
    dblk::report_refused_param(*this, "block already holds 65535 params", getName(name_id));
    return false;
  }
  return true;
}

// For a string, `v` is the address of a char pointer, not the text itself; the other types pass
// the address of the value.
void DataBlock::appendStoredParam(int name_id, int type, const void *v)
{
  const char *text = type == TYPE_STRING ? *(const char *const *)v : nullptr;
  appendStoredParam(name_id, type, v, text ? strlen(text) : 0);
}

// Appends without any checks: the caller must have passed canAddParam and called makeParamsOwned.
// `str_len` matters for strings only.
void DataBlock::appendStoredParam(int name_id, int type, const void *v, size_t str_len)
{
  Param p{uint32_t(name_id) | (uint32_t(type) << 24), 0};
  if (type == TYPE_STRING)
    p.value = storeStrValue(*(const char *const *)v, str_len);
  else if (isInlineType(type))
    memcpy(&p.value, v, sizeof(p.value));
  else
  {
    // The record and the value take one room: [records][values][children]
    // becomes [records+1][values+1][children], the buffer grown at most once.
    const uint32_t records = paramsBytes(), end = complexDataEnd(), size = typeSize(type);
    // The offset counts from the end of the records, which is why it stays right when that end
    // moves. With two 8-byte records and 12 value bytes, a new Point3 gets offset 12; 20 bytes
    // open at 28, the old values move from 16 to 24, the record goes to 16 and the value to 40 - 4
    // = 36, which is the new base 24 plus 12.
    p.value = end - records;
    insertDataAt(end, uint32_t(sizeof(Param)) + size);
    char *buf = data->buf;
    memmove(buf + records + sizeof(Param), buf + records, end - records);
    memcpy(buf + records, &p, sizeof(Param));
    memcpy(buf + end + sizeof(Param), v, size);
    paramsCount++;
    return;
  }
  // The new record goes between the records and the values. The count has to follow at once,
  // because the base of the value offsets is derived from it.
  insertDataAt(paramsBytes(), sizeof(Param), &p);
  paramsCount++;
}

int DataBlockTreeAccess::appendCheckedParam(DataBlock &b, int name_id, int type, const void *v, size_t str_len)
{
  if (!b.canAddParam(name_id))
    return -1;
  b.makeParamsOwned();
  b.appendStoredParam(name_id, type, v, str_len);
  return b.paramsCount - 1;
}

// Always appends when the param is allowed, even if the name is already present, and returns the
// new index. Lookups by name keep finding the earlier param.
int DataBlock::addParam(int name_id, int type, const void *v, bool)
{
  if (!canAddParam(name_id))
    return -1;
  makeParamsOwned();
  // Without ROBUST_OPS, a type that differs from the name's first param is reported, but the param
  // is still added.
  if (!(shared->flags & ROBUST_OPS))
  {
    int first = findParam(name_id);
    if (first >= 0 && getParamType(uint32_t(first)) != type)
      dblk::report_type_clash_by_id(*this, name_id, type, getParamType(uint32_t(first)));
  }
  appendStoredParam(name_id, type, v);
  return paramsCount - 1;
}

int DataBlock::addByName(const char *name, int type, const void *v)
{
  if (!name)
  {
    dblk::report_refused_param(*this, "null name", "");
    return -1;
  }
  return addParam(addNameId(name), type, v, true);
}

// ---- setting ----

bool DataBlock::storeInt64At(uint32_t idx, int64_t v)
{
  // Expects an int or int64 param in owned form. An int64 param stays int64 even for a small
  // value, and an int param stays int as long as the value fits.
  Param &p = ownedParams()[idx];
  if (p.type() == TYPE_INT64)
  {
    memcpy(data->buf + paramsBytes() + p.value, &v, sizeof(v));
    return true;
  }
  if (datablock_fits_int(v))
  {
    int32_t small = int32_t(v);
    memcpy(&p.value, &small, sizeof(small));
    return true;
  }
  // A value such as 2147483648 does not fit the record, so the param is widened: eight bytes are
  // added after the existing values and the type byte changes. This is reported but succeeds.
  dblk::report_type_change(*this, p.nameId(), TYPE_INT64, TYPE_INT);
  uint32_t end = complexDataEnd();
  insertDataAt(end, sizeof(v), &v);
  // The record is fetched again because the insertion may have moved the buffer, leaving `p`
  // dangling.
  Param &q = ownedParams()[idx];
  q.nameIdAndType = (q.nameIdAndType & 0xFFFFFF) | (uint32_t(TYPE_INT64) << 24);
  q.value = end - paramsBytes();
  return true;
}

// Overwrites a value without changing its type, except that an int may widen to int64. Any other
// type mismatch is reported and leaves the param as it was. Strings do not come through here;
// setStrByIndex handles them.
bool DataBlock::storeAt(uint32_t idx, int type, const void *v)
{
  Param &p = ownedParams()[idx];
  int stored = p.type();
  if (type == TYPE_INT64 && (stored == TYPE_INT || stored == TYPE_INT64))
    return storeInt64At(idx, *(const int64_t *)v);
  // The stored type wins: the int is sign-extended and written over all eight bytes, so no half of
  // the old value remains.
  if (type == TYPE_INT && stored == TYPE_INT64)
  {
    int64_t wide = *(const int32_t *)v;
    return storeInt64At(idx, wide);
  }
  if (stored != type)
  {
    dblk::report_type_change(*this, p.nameId(), type, stored);
    return false;
  }
  // The value arrives as a 32-bit word and only its low bit is used; the upper 24 bits of the
  // stored field are kept.
  if (type == TYPE_BOOL)
    p.value = (p.value & ~0xFFu) | (*(const uint32_t *)v & 1u);
  else if (isInlineType(type))
    memcpy(&p.value, v, sizeof(p.value));
  else
    memcpy(data->buf + paramsBytes() + p.value, v, typeSize(type));
  return true;
}

// The params must be owned before storeAt runs, since it writes through ownedParams() and the
// owned buffer.
bool DataBlock::setPlainByIndex(uint32_t idx, int type, const void *v)
{
  if (idx >= paramsCount)
    return false;
  makeParamsOwned();
  return storeAt(idx, type, v);
}

// Sets the first param of that name, or adds one when there is none. For an existing param the
// index is returned whether or not storeAt accepted the type.
int DataBlock::setPlainByNameId(int name_id, int type, const void *v)
{
  int idx = findParam(name_id);
  if (idx < 0)
    return addParam(name_id, type, v, true);
  setPlainByIndex(uint32_t(idx), type, v);
  return idx;
}

int DataBlock::setByName(const char *name, int type, const void *v)
{
  if (!name)
  {
    dblk::report_refused_param(*this, "null name", "");
    return -1;
  }
  return setPlainByNameId(addNameId(name), type, v);
}

// ---- reading ----

bool DataBlock::readPlain(uint32_t idx, int type, void *out) const
{
  if (idx >= paramsCount)
    return false;
  const Param &p = *paramAt(idx);
  if (p.type() != type)
    return false;
  if (type == TYPE_BOOL)
    *(bool *)out = (p.value & 1u) != 0;
  else
    memcpy(out, getParamData(p), typeSize(type));
  return true;
}

// A block without a shared record has no names to search, so it takes the default just like a null
// name.
bool DataBlock::readPlainByName(const char *name, int type, void *out) const
{
  if (!name || !shared)
    return false;
  return readPlainByNameId(getNameId(name), type, out);
}

// A missing name is reported, but a param of another type is not: `out` then keeps what the caller
// put there, which is zero in the getters here.
void DataBlock::readPlainRequired(const char *name, int type, void *out) const
{
  int idx = findParam(getNameId(name));
  if (idx < 0)
  {
    report_missing_param(*this, name, type);
    return;
  }
  readPlain(uint32_t(idx), type, out);
}

// ---- the plain-value family ----

#define TARS_BLK_PLAIN_IMPL(T, V, CODE)                                                                    \
  V DataBlock::get##T##ByIndex(uint32_t idx) const                                                         \
  {                                                                                                        \
    V v{};                                                                                                 \
    readPlain(idx, CODE, &v);                                                                              \
    return v;                                                                                              \
  }                                                                                                        \
  V DataBlock::get##T##ByNameId(int name_id, const V &def) const                                           \
  {                                                                                                        \
    V v{};                                                                                                 \
    return readPlainByNameId(name_id, CODE, &v) ? v : def;                                                 \
  }                                                                                                        \
  V DataBlock::get##T(const char *name, const V &def) const                                                \
  {                                                                                                        \
    V v{};                                                                                                 \
    return readPlainByName(name, CODE, &v) ? v : def;                                                      \
  }                                                                                                        \
  V DataBlock::get##T(const char *name) const                                                              \
  {                                                                                                        \
    V v{};                                                                                                 \
    readPlainRequired(name, CODE, &v);                                                                     \
    return v;                                                                                              \
  }                                                                                                        \
  bool DataBlock::set##T##ByIndex(uint32_t idx, const V &v) { return setPlainByIndex(idx, CODE, &v); }     \
  int DataBlock::set##T##ByNameId(int name_id, const V &v) { return setPlainByNameId(name_id, CODE, &v); } \
  int DataBlock::set##T(const char *name, const V &v) { return setByName(name, CODE, &v); }                \
  int DataBlock::add##T(const char *name, const V &v) { return addByName(name, CODE, &v); }                \
  int DataBlock::add##T##ByNameId(int name_id, const V &v) { return addParam(name_id, CODE, &v, true); }

// The getters with a default fall back to it on a missing name or a type mismatch; the index and
// required getters give a zeroed value instead.
TARS_BLK_PLAIN_IMPL(Real, float, TYPE_REAL)
TARS_BLK_PLAIN_IMPL(E3dcolor, E3DCOLOR, TYPE_E3DCOLOR)
TARS_BLK_PLAIN_IMPL(Point2, Point2, TYPE_POINT2)
TARS_BLK_PLAIN_IMPL(Point3, Point3, TYPE_POINT3)
TARS_BLK_PLAIN_IMPL(Point4, Point4, TYPE_POINT4)
TARS_BLK_PLAIN_IMPL(IPoint2, IPoint2, TYPE_IPOINT2)
TARS_BLK_PLAIN_IMPL(IPoint3, IPoint3, TYPE_IPOINT3)
TARS_BLK_PLAIN_IMPL(IPoint4, IPoint4, TYPE_IPOINT4)
TARS_BLK_PLAIN_IMPL(Tm, TMatrix, TYPE_MATRIX)
#undef TARS_BLK_PLAIN_IMPL

// ---- bool: stored as 0/1 in the low byte ----

bool DataBlock::getBoolByIndex(uint32_t idx) const
{
  bool v = false;
  readPlain(idx, TYPE_BOOL, &v);
  return v;
}
bool DataBlock::getBoolByNameId(int name_id, bool def) const
{
  bool v = false;
  return readPlainByNameId(name_id, TYPE_BOOL, &v) ? v : def;
}
bool DataBlock::getBool(const char *name, bool def) const
{
  bool v = false;
  return readPlainByName(name, TYPE_BOOL, &v) ? v : def;
}
bool DataBlock::getBool(const char *name) const
{
  bool v = false;
  readPlainRequired(name, TYPE_BOOL, &v);
  return v;
}
bool DataBlock::setBoolByIndex(uint32_t idx, bool v)
{
  // Widened to 32 bits because storeAt reads a whole word through the pointer and appending copies
  // four bytes; the address of a bool would expose the bytes beside it. The other bool setters and
  // adders do the same.
  uint32_t w = v ? 1 : 0;
  return setPlainByIndex(idx, TYPE_BOOL, &w);
}
int DataBlock::setBoolByNameId(int name_id, bool v)
{
  uint32_t w = v ? 1 : 0;
  return setPlainByNameId(name_id, TYPE_BOOL, &w);
}
int DataBlock::setBool(const char *name, bool v)
{
  uint32_t w = v ? 1 : 0;
  return setByName(name, TYPE_BOOL, &w);
}
int DataBlock::addBool(const char *name, bool v)
{
  uint32_t w = v ? 1 : 0;
  return addByName(name, TYPE_BOOL, &w);
}
int DataBlock::addBoolByNameId(int name_id, bool v)
{
  uint32_t w = v ? 1 : 0;
  return addParam(name_id, TYPE_BOOL, &w, true);
}

// ---- int and int64 read each other ----

namespace
{
// Reads either integer width as int64. The type of -1 for an index out of range stops the record
// lookup, and any type other than the two integers gives false without writing `out`.
bool int64_of(const DataBlock &b, uint32_t idx, int64_t &out)
{
  int type = b.getParamType(idx);
  const void *p = type >= 0 ? b.getParamData(b.getParamRecords()[idx]) : nullptr;
  if (type == DataBlock::TYPE_INT)
    out = *(const int32_t *)p;
  else if (type == DataBlock::TYPE_INT64)
    memcpy(&out, p, sizeof(out));
  else
    return false;
  return true;
}
// Refuses a value that would be cut off, so getIntByIndex turns a stored 3000000000 into 0 instead
// of a wrapped number.
bool int_of(const DataBlock &b, uint32_t idx, int &out)
{
  int64_t v = 0;
  if (!int64_of(b, idx, v) || !datablock_fits_int(v))
    return false;
  out = int(v);
  return true;
}
} // namespace

int DataBlock::getIntByIndex(uint32_t idx) const
{
  int v = 0;
  return int_of(*this, idx, v) ? v : 0;
}
int DataBlock::getInt(const char *name, int def) const { return getIntByNameId(getNameId(name), def); }
int DataBlock::getInt(const char *name) const
{
  int idx = findParam(getNameId(name));
  if (idx < 0)
  {
    report_missing_param(*this, name, TYPE_INT);
    return 0;
  }
  return getIntByIndex(uint32_t(idx));
}
bool DataBlock::setIntByIndex(uint32_t idx, int v) { return setPlainByIndex(idx, TYPE_INT, &v); }
int DataBlock::setIntByNameId(int name_id, int v) { return setPlainByNameId(name_id, TYPE_INT, &v); }
int DataBlock::setInt(const char *name, int v) { return setByName(name, TYPE_INT, &v); }
int DataBlock::addInt(const char *name, int v) { return addByName(name, TYPE_INT, &v); }
int DataBlock::addIntByNameId(int name_id, int v) { return addParam(name_id, TYPE_INT, &v, true); }

int64_t DataBlock::getInt64ByIndex(uint32_t idx) const
{
  int64_t v = 0;
  return int64_of(*this, idx, v) ? v : 0;
}
int64_t DataBlock::getInt64(const char *name, int64_t def) const { return getInt64ByNameId(getNameId(name), def); }
int64_t DataBlock::getInt64(const char *name) const
{
  int idx = findParam(getNameId(name));
  if (idx < 0)
  {
    report_missing_param(*this, name, TYPE_INT64);
    return 0;
  }
  // Goes through the index reader, so an int param is accepted here too; a param of any other type
  // gives 0 without a report.
  return getInt64ByIndex(uint32_t(idx));
}
bool DataBlock::setInt64ByIndex(uint32_t idx, int64_t v) { return setPlainByIndex(idx, TYPE_INT64, &v); }
int DataBlock::setInt64ByNameId(int name_id, int64_t v) { return setPlainByNameId(name_id, TYPE_INT64, &v); }
int DataBlock::setInt64(const char *name, int64_t v) { return setByName(name, TYPE_INT64, &v); }
int DataBlock::addInt64(const char *name, int64_t v) { return addByName(name, TYPE_INT64, &v); }
int DataBlock::addInt64ByNameId(int name_id, int64_t v) { return addParam(name_id, TYPE_INT64, &v, true); }

// ---- strings ----

const char *DataBlock::getStrByIndex(uint32_t idx) const
{
  if (idx >= paramsCount || paramAt(idx)->type() != TYPE_STRING)
    return nullptr;
  return strText(paramAt(idx)->value, paramsArePacked());
}
const char *DataBlock::getStr(const char *name, const char *def) const
{
  return getStrByNameId(getNameId(name), def);
}
const char *DataBlock::getStr(const char *name) const
{
  int idx = findParam(getNameId(name));
  if (idx < 0)
  {
    report_missing_param(*this, name, TYPE_STRING);
    return nullptr;
  }
  return getStrByIndex(uint32_t(idx));
}
// Changes the text of a string param; an index out of range or another type is refused without a
// report. Null is stored as an empty string.
bool DataBlock::setStrByIndex(uint32_t idx, const char *v)
{
  if (idx >= paramsCount || paramAt(idx)->type() != TYPE_STRING)
    return false;
  // Has to come before the value is examined: from here on, a value without STRING_IS_NAME is an
  // offset into the string pages, which the in-place write below relies on.
  makeParamsOwned();
  if (!v)
    v = "";
  size_t len = strlen(v);
  Param &p = ownedParams()[idx];
  // Text held as a name is not overwritten, because the id refers to the name itself and writing
  // there would rename it.
  if (!(p.value & STRING_IS_NAME))
  {
    char *old = const_cast<char *>(shared->nameMap.stringPages().getData(p.value));
    // Shorter or equal text replaces the old in place and the offset stays. Room is measured by
    // the current text, so after "hello" becomes "hi", setting "hello" again needs new storage.
    if (strlen(old) >= len)
    {
      memcpy(old, v, len + 1);
      return true;
    }
  }
  uint32_t value = storeStrValue(v, len);
  ownedParams()[idx].value = value;
  return true;
}
// An existing param of another type keeps its value, and its index is still returned. When adding,
// `&v` passes the address of the pointer, as appendStoredParam expects for strings.
int DataBlock::setStrByNameId(int name_id, const char *v)
{
  int idx = findParam(name_id);
  if (idx < 0)
    return addParam(name_id, TYPE_STRING, &v, true);
  setStrByIndex(uint32_t(idx), v);
  return idx;
}
int DataBlock::setStr(const char *name, const char *v)
{
  if (!name)
  {
    dblk::report_refused_param(*this, "null name", "");
    return -1;
  }
  return setStrByNameId(addNameId(name), v);
}
int DataBlock::addStr(const char *name, const char *v) { return addByName(name, TYPE_STRING, &v); }
int DataBlock::addStrByNameId(int name_id, const char *v) { return addParam(name_id, TYPE_STRING, &v, true); }
