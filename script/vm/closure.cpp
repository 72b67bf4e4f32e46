// Script closures, native closures and type-mask texts.
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/weakRef.h>

namespace
{
// Manages script and native closures and turns type-mask text into bit masks. Create makes one
// allocation for the object and the values behind it, the constructor builds those values in
// place, and Release destroys them and frees the same size, worked out again from the counts.
// Finalize nulls the values so that cycles through them fall apart. Both kinds hold env through a
// counted weak reference, swapped by a shared helper.
void set_weak(SQWeakRef *&slot, SQWeakRef *w)
{
  // The new reference is taken before the old one is dropped, so setting the same weak reference
  // again moves its count from 1 to 2 and back, never to zero.
  if (w)
    ++w->refCount;
  SQWeakRef *old = slot;
  slot = w;
  if (old)
    sq_release_ref(OT_WEAKREF, old);
}

// The memory is raw, so null values must be constructed before anything can be assigned to them.
SQObjectPtr *construct_values(void *at, SQUnsignedInteger32 n)
{
  auto *p = static_cast<SQObjectPtr *>(at);
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    new (&p[i]) SQObjectPtr();
  return p;
}

void destroy_values(SQObjectPtr *p, SQUnsignedInteger32 n)
{
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    p[i].~SQObjectPtr();
}
} // namespace

// Outer values and default parameters form one run: with 2 outers and 3 defaults, defaultParams is
// outerValues + 2, and a loop over ValueCount() = 5 entries from outerValues covers both.
SQClosure::SQClosure(SQSharedState *ss, SQFunctionProto *func) : SQCollectable(ss), function(func)
{
  ++function->refCount;
  static_assert(sizeof(SQClosure) % alignof(SQObjectPtr) == 0, "the outer values follow the object aligned");
  outerValues = construct_values(InlineOuters(), SQUnsignedInteger32(func->nOuterValues));
  defaultParams = construct_values(outerValues + func->nOuterValues, SQUnsignedInteger32(func->nDefaultParams));
}

SQUnsignedInteger32 SQClosure::ValueCount() const
{
  return SQUnsignedInteger32(function->nOuterValues + function->nDefaultParams);
}

SQClosure *SQClosure::Create(SQSharedState *ss, SQFunctionProto *func)
{
  SQUnsignedInteger size =
      sizeof(SQClosure) + SQUnsignedInteger(func->nOuterValues + func->nDefaultParams) * sizeof(SQObjectPtr);
  return new (sq_vm_malloc(ss->allocCtx, size)) SQClosure(ss, func);
}

// The values are shared by reference, not deep-copied. The base is not carried over;
// SQClass::NewSlot sets it on its clone.
SQClosure *SQClosure::Clone()
{
  SQClosure *c = Create(sharedState, function);
  c->SetEnv(env);
  for (SQInt32 i = 0; i < function->nOuterValues; i++)
    c->outerValues[i] = outerValues[i];
  for (SQInt32 i = 0; i < function->nDefaultParams; i++)
    c->defaultParams[i] = defaultParams[i];
  return c;
}

void SQClosure::SetEnv(SQWeakRef *w) { set_weak(env, w); }

void SQClosure::SetBase(SQClass *c)
{
  if (c)
    ++c->refCount;
  SQClass *old = base;
  base = c;
  if (old)
    sq_release_ref(OT_CLASS, old);
}

// Leaves the values and the function alone, since Release has already disposed of them.
SQClosure::~SQClosure()
{
  set_weak(env, nullptr);
  SetBase(nullptr);
  UnlinkFromChain();
}

void SQClosure::Release()
{
  sq_release_bounded(this, [this] {
    // The count is read through function, so it must be taken before function is cleared; it also
    // gives the size to free.
    SQUnsignedInteger32 n = ValueCount();
    destroy_values(outerValues, n);
    SQFunctionProto *f = function;
    function = nullptr;
    sq_release_ref(OT_FUNCPROTO, f);
    SQAllocContext *ctx = sharedState->allocCtx;
    sq_delete_object(ctx, this, sizeof(SQClosure) + SQUnsignedInteger(n) * sizeof(SQObjectPtr));
  });
}

// Keeps function in place, because a later Release still needs it to count the values.
void SQClosure::Finalize()
{
  SQUnsignedInteger32 n = ValueCount();
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    outerValues[i].Null();
}

void SQClosure::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  if (base)
    SQSharedState::MarkCollectable(base, chain);
  SQSharedState::MarkCollectable(function, chain);
  for (SQUnsignedInteger32 i = 0, n = ValueCount(); i < n; i++)
    SQSharedState::MarkObject(outerValues[i], chain);
  // The memos belong to the function, but they are marked from here, through a closure that uses
  // it.
  for (SQInt32 i = 0; i < function->nStaticMemos; i++)
    SQSharedState::MarkObject(function->StaticMemos()[i], chain);
  EndMark(chain);
}

SQNativeClosure::SQNativeClosure(SQSharedState *ss, SQFUNCTION func, SQUnsignedInteger32 nouters)
    : SQCollectable(ss), nOuterValues(nouters), inlined(sq_inline_kind(func)), typeCheck(ss->allocCtx), function(func)
{
  outerValues = construct_values(this + 1, nouters);
}

SQNativeClosure *SQNativeClosure::Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters)
{
  SQUnsignedInteger32 n = nouters > 0 ? SQUnsignedInteger32(nouters) : 0;
  SQUnsignedInteger size = sizeof(SQNativeClosure) + SQUnsignedInteger(n) * sizeof(SQObjectPtr);
  return new (sq_vm_malloc(ss->allocCtx, size)) SQNativeClosure(ss, func, n);
}

// The inline kind is not copied, as the constructor derives it again from the same function
// pointer.
SQNativeClosure *SQNativeClosure::Clone()
{
  SQNativeClosure *c = Create(sharedState, function, nOuterValues);
  c->SetEnv(env);
  c->name = name;
  for (SQUnsignedInteger32 i = 0; i < nOuterValues; i++)
    c->outerValues[i] = outerValues[i];
  c->nParamsCheck = nParamsCheck;
  c->resultTypeMask = resultTypeMask;
  c->pure = pure;
  c->nodiscard = nodiscard;
  c->fastcall = fastcall;
  c->typeCheck.copy(typeCheck);
  return c;
}

void SQNativeClosure::SetEnv(SQWeakRef *w) { set_weak(env, w); }

SQNativeClosure::~SQNativeClosure()
{
  set_weak(env, nullptr);
  UnlinkFromChain();
  name.Null();
}

void SQNativeClosure::Release()
{
  sq_release_bounded(this, [this] {
    SQUnsignedInteger32 n = nOuterValues;
    destroy_values(outerValues, n);
    SQAllocContext *ctx = sharedState->allocCtx;
    sq_delete_object(ctx, this, sizeof(SQNativeClosure) + SQUnsignedInteger(n) * sizeof(SQObjectPtr));
  });
}

void SQNativeClosure::Finalize()
{
  for (SQUnsignedInteger32 i = 0; i < nOuterValues; i++)
    outerValues[i].Null();
}

void SQNativeClosure::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  for (SQUnsignedInteger32 i = 0; i < nOuterValues; i++)
    SQSharedState::MarkObject(outerValues[i], chain);
  EndMark(chain);
}

namespace
{
// Returns 0 for an unknown letter, which the caller treats as an error. The letters n and c each
// cover two types.
SQInteger typemask_bits(SQChar c)
{
  switch (c)
  {
    case 'o': return _RT_NULL;
    case 'i': return _RT_INTEGER;
    case 'f': return _RT_FLOAT;
    case 'n': return _RT_INTEGER | _RT_FLOAT;
    case 'b': return _RT_BOOL;
    case 's': return _RT_STRING;
    case 't': return _RT_TABLE;
    case 'a': return _RT_ARRAY;
    case 'u': return _RT_USERDATA;
    case 'c': return _RT_CLOSURE | _RT_NATIVECLOSURE;
    case 'g': return _RT_GENERATOR;
    case 'p': return _RT_USERPOINTER;
    case 'v': return _RT_THREAD;
    case 'y': return _RT_CLASS;
    case 'x': return _RT_INSTANCE;
    case 'r': return _RT_WEAKREF;
    default: return 0;
  }
}
} // namespace

// Appends one mask per parameter: "i|s t" gives integer and string combined, then table. Spaces
// are optional, so "it" gives two masks, and empty text succeeds with none. On failure, masks
// appended earlier stay in res.
bool sq_compile_typemask(SQVector<SQInteger> &res, const SQChar *typemask)
{
  SQInteger mask = 0;
  const SQChar *p = typemask;
  for (;;)
  {
    while (*p == ' ')
      p++;
    // A mask still pending here means that the text ended after "|", as in "i|", which is
    // rejected.
    if (*p == 0)
      return mask == 0;
    if (*p == '.')
    {
      // "." stands alone; it cannot join a mask begun with "|".
      if (mask != 0)
        return false;
      // With every bit set, -1 overlaps the bits of any type.
      res.push_back(-1);
      p++;
      continue;
    }
    SQInteger bits = typemask_bits(*p);
    if (bits == 0)
      return false;
    mask |= bits;
    p++;
    while (*p == ' ')
      p++;
    if (*p == '|')
    {
      p++;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
}
