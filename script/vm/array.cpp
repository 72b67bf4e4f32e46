// The array object.
#include <nuvel/array.h>
#include <nuvel/sharedState.h>

// Implements a bounds-checked array of script values that takes part in garbage collection. The
// elements live in one vector that owns a reference to each, and both the object and its vector
// use the shared state's allocation context, so Release returns the memory to where Create got it.
// Index methods return false and change nothing when the index is out of range.
SQArray::SQArray(SQSharedState *ss, SQInteger nsize) : SQCollectable(ss), values(ss->allocCtx)
{
  if (nsize > 0)
    values.resize(SQUnsignedInteger32(nsize));
}

SQArray *SQArray::Create(SQSharedState *ss, SQInteger nsize) { return sq_new_object<SQArray>(ss->allocCtx, ss, nsize); }

SQArray::~SQArray()
{
  // The element vector releases its elements and frees its buffer next.
  UnlinkFromChain();
}

void SQArray::Release()
{
  sq_release_bounded(this, [this] { sq_delete_object(values.allocContext(), this); });
}

bool SQArray::Get(SQInteger idx, SQObjectPtr &out) const
{
  if (idx < 0 || idx >= Size())
    return false;
  out = values[SQUnsignedInteger32(idx)];
  return true;
}

bool SQArray::Set(SQInteger idx, const SQObject &v)
{
  if (idx < 0 || idx >= Size())
    return false;
  values[SQUnsignedInteger32(idx)] = v;
  return true;
}

// The copy of fill keeps it valid even if it refers to an element of this array.
void SQArray::Resize(SQInteger n, const SQObject &fill) { values.resize(SQUnsignedInteger32(n < 0 ? 0 : n), SQObjectPtr(fill)); }

bool SQArray::Insert(SQInteger idx, const SQObject &v)
{
  // An index equal to the size is allowed and appends.
  if (idx < 0 || idx > Size())
    return false;
  values.insert(SQUnsignedInteger32(idx), SQObjectPtr(v));
  return true;
}

bool SQArray::Remove(SQInteger idx)
{
  if (idx < 0 || idx >= Size())
    return false;
  values.remove(SQUnsignedInteger32(idx));
  return true;
}

void SQArray::Extend(const SQArray *a)
{
  // Read once: extending with itself appends the elements as they were.
  SQUnsignedInteger32 n = a->values.size();
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    values.push_back(a->values[i]);
}

// Compares one level deep: nested arrays match only as the same object, and 1 differs from 1.0 by
// its tag.
bool SQArray::RawEqual(const SQArray *a, const SQArray *b)
{
  if (a == b)
    return true;
  if (a->values.size() != b->values.size())
    return false;
  for (SQUnsignedInteger32 i = 0; i < a->values.size(); i++)
  {
    const SQObject &x = a->values[i], &y = b->values[i];
    if (x.tag != y.tag || sq_flag_byte(x.flags) != sq_flag_byte(y.flags) || x.val.raw != y.val.raw)
      return false;
  }
  return true;
}

void SQArray::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  for (const SQObjectPtr &v : values)
    SQSharedState::MarkObject(v, chain);
  EndMark(chain);
}
