// foreach steps, class creation, the type tests of instanceof and typed
// catch, and the variable-trace query.
#include "memberKeys.h"
#include "metaLookup.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/generator.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>
#include <nuvel/weakRef.h>

#include <algorithm>
#include <cstring>

namespace
{
// The jump of a step that delivered an element. The generator branch reports 0 instead, and a
// finished loop reports the caller's exitjump.
constexpr SQInteger STEP = 1;

// The containers whose immutability passes on to the keys and values a loop takes out of them.
// Strings and generators are left out.
bool freezes_elements(SQUnsignedInteger32 tag)
{
  return tag == OT_ARRAY || tag == OT_TABLE || tag == OT_CLASS || tag == OT_USERDATA || tag == OT_INSTANCE;
}
} // namespace

// One step of a foreach loop, with iterator as the only state kept between steps: null before the
// first, then whatever the previous step stored. True covers both a delivered element and the end
// of the loop, which only jump tells apart; false means the step failed.
bool SQVM::ForeachStep(const SQObject &containerIn, SQObjectPtr &key, SQObjectPtr &val, SQObjectPtr &iterator,
                       SQInteger exitjump, SQInteger &jump)
{
  // A counted copy keeps the container alive while a generator or metamethod runs and while key,
  // val and iterator are overwritten.
  SQObjectPtr o(containerIn);
  SQInteger pos = -1;
  switch (o.tag)
  {
    case OT_STRING: pos = o.val.pString->Next(iterator, key, val); break;
    case OT_ARRAY:
      pos = sq_array_step(o.val.pArray, iterator.tag == OT_INTEGER ? iterator.val.nInteger : 0, key, val);
      break;
    case OT_TABLE: pos = o.val.pTable->Next(false, iterator, key, val); break;
    case OT_CLASS: pos = o.val.pClass->Next(iterator, key, val); break;
    case OT_GENERATOR:
    {
      SQGenerator *g = o.val.pGenerator;
      if (g->state == SQGenerator::eDead)
      {
        jump = exitjump;
        return true;
      }
      if (g->state != SQGenerator::eSuspended)
      {
        Raise_Error("cannot iterate %s", GetTypeName(o));
        return false;
      }
      // The keys of a generator count its resumes: a null iterator gives 0, an iterator of 0 gives
      // 1. Both are stored before Resume runs.
      SQInteger n = iterator.tag == OT_INTEGER ? iterator.val.nInteger + 1 : 0;
      key = n;
      iterator = n;
      if (!g->Resume(this, val))
        return false;
      jump = 0;
      return true;
    }
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      SQDelegable *d = o.val.pDelegable;
      // Without a delegate pos stays -1. The check after the switch turns that into an error for
      // userdata, while an instance just ends its loop.
      if (!d->delegate)
        break;
      SQObjectPtr mm;
      if (sq_provides_metamethod(this, o, MT_NEXTI, mm))
      {
        Push(o);
        Push(iterator);
        SQObjectPtr next;
        if (!CallMetamethod(mm, 2, next))
          return false;
        if (next.tag == OT_NULL)
        {
          jump = exitjump;
          return true;
        }
        // The metamethod's answer is both the key and the next iterator, and must also be a key
        // that Get finds in the object.
        key = next;
        iterator = next;
        if (Get(o, next, val, 0) != SQ_GET_FOUND)
        {
          Raise_Error("_nexti returned an invalid idx");
          return false;
        }
        if (sq_is_immutable(o))
          sq_mark_immutable(key);
        jump = STEP;
        return true;
      }
      SQObjectPtr member;
      pos = d->delegate->Next(false, iterator, key, member);
      if (pos == -1)
        break;
      // An instance's delegate is its class's member table: the value of a
      // name is the instance's own value of that member.
      if (o.tag == OT_INSTANCE)
      {
        // Here member is an index into the instance, not the value. One that is no integer or
        // can't be resolved gives null and the loop goes on.
        if (member.tag != OT_INTEGER || !o.val.pInstance->GetMemberByIdx(member.val.nInteger, val))
          val.Null();
      }
      else
        val = member;
      break;
    }
    default: Raise_Error("cannot iterate %s", GetTypeName(o)); return false;
  }
  if (o.tag == OT_USERDATA && !o.val.pDelegable->delegate)
  {
    Raise_Error("cannot iterate %s", GetTypeName(o));
    return false;
  }
  if (pos == -1)
  {
    jump = exitjump;
    return true;
  }
  iterator = pos;
  if (sq_is_immutable(o) && freezes_elements(o.tag))
  {
    sq_mark_immutable(key);
    sq_mark_immutable(val);
  }
  jump = STEP;
  return true;
}

// base is a register of the current frame, or -1 for no base class. target is written only on
// success.
bool SQVM::MakeClass(SQObjectPtr &target, SQInteger base)
{
  SQClass *b = nullptr;
  if (base != -1)
  {
    const SQObjectPtr &bv = stack[SQUnsignedInteger32(stackBase + base)];
    if (bv.tag != OT_CLASS)
    {
      Raise_Error("trying to inherit from a %s", GetTypeName(bv));
      return false;
    }
    b = bv.val.pClass;
  }
  SQClass *c = SQClass::Create(sharedState, b, this);
  if (!c)
    return false;
  target = c;
  return true;
}

bool SQVM::InstanceOfType(const SQObject &value, const SQClass *cls)
{
  if (!cls)
    return false;
  if (value.tag == OT_INSTANCE)
    return value.val.pInstance->InstanceOf(cls);
  if (!cls->isBuiltinType)
    return false;
  // A class for closures also accepts native closures; other built-in types need the exact tag.
  return cls->builtinType == value.tag || (cls->builtinType == OT_CLOSURE && value.tag == OT_NATIVECLOSURE);
}

// A trap with a null class catches everything; one holding something other than a class catches
// nothing.
bool SQVM::TrapMatches(const SQExceptionTrap &trap, const SQObject &value)
{
  if (trap.catchClass.tag == OT_NULL)
    return true;
  return trap.catchClass.tag == OT_CLASS && InstanceOfType(value, trap.catchClass.val.pClass);
}

bool SQVM::GetVarTrace(SQChar *buf, SQInteger size)
{
  static const SQChar text[] = "vartrace is disabled - use build with SQ_VAR_TRACE_ENABLED=1 option set";
  if (buf && size > 0)
  {
    // Cuts the text to leave room for the terminator: a size of 9 gives "vartrace" and the zero.
    size_t n = std::min(size_t(size) - 1, sizeof(text) - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
  }
  return false;
}
