// The members of tables, classes, instances, weak references and user
// data; several serve more than one type (and arrays).
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/numConvert.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

namespace
{
// Implements script members as native functions that find `this` in stack slot 1 and their
// arguments from slot 2 on, and that return the number of pushed results or an error. Two walkers
// drive the loops: one reads the nodes of a table directly, the other goes through sq_next and so
// also serves other containers. Copying between containers runs through one helper built on the
// second walker. The registration arrays at the end tie names to functions with argument counts
// and type masks, and many functions read the value unions relying on those masks.
SQInteger return_this(SQVM *v)
{
  v->Push(sq_base_arg(v, 1));
  return 1;
}

// The used slots of a table in node order (values as their targets).
template <class F> bool walk_nodes(const SQTable *t, F &&f)
{
  SQObjectPtr pos, key, val;
  for (SQInteger next; (next = t->Next(false, pos, key, val)) >= 0;)
  {
    // Next resumes from the position it last returned, so leaving this out would visit the same
    // slot again.
    pos = SQObjectPtr(next);
    if (!f(key, val))
      return false;
  }
  return true;
}

// Steps sq_next over the value at idx; f(key, value) answers whether to go on.
template <class F> void walk_next(SQVM *v, SQInteger idx, F &&f)
{
  v->Push(sq_base_arg(v, idx));
  v->PushNull(); // the iterator, stepped in place
  // The iterator is on top at -1, which puts the container at -2. A successful step adds the key
  // and the value above them.
  while (SQ_SUCCEEDED(sq_next(v, -2)))
  {
    // Copied out before the pop, so that f works on its own holders and finds the stack as it was
    // before the step. f must leave the stack height unchanged, or the next -2 would miss the
    // container.
    SQObjectPtr key(v->GetUp(-2)), val(v->GetUp(-1));
    v->Pop(2);
    if (!f(key, val))
      break;
  }
  // Both ways out of the loop leave just the container and the iterator, since the key and value
  // are popped before f runs.
  v->Pop(2);
}

// check_sources spells out the same three types as a mask for its error message, so the two must
// change together.
bool table_class_or_instance(SQObjectType t) { return t == OT_TABLE || t == OT_CLASS || t == OT_INSTANCE; }

// Checks the arguments from first to the top of the stack and raises an error for the first bad
// one under its own index. With no arguments in that range it succeeds.
bool check_sources(SQVM *v, SQInteger first)
{
  for (SQInteger i = first; i <= sq_gettop(v); i++)
    if (!table_class_or_instance(sq_base_arg(v, i).tag))
    {
      v->Raise_ParamTypeError(i, _RT_TABLE | _RT_CLASS | _RT_INSTANCE, sq_base_arg(v, i).tag, nullptr);
      return false;
    }
  return true;
}

// Adds every slot of the value at idx to target through sq_newslot.
bool add_slots(SQVM *v, const SQObjectPtr &target, SQInteger idx)
{
  // Kept outside the lambda because walk_next does not report why it stopped. It stays true for a
  // source without slots.
  bool ok = true;
  walk_next(v, idx, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    v->Push(target);
    v->Push(key);
    v->Push(val);
    ok = SQ_SUCCEEDED(sq_newslot(v, -3, false));
    // After success only the target is left to pop, as sq_newslot has taken the key and value.
    // After a failure all three are still there.
    v->Pop(ok ? 1 : 3);
    return ok;
  });
  return ok;
}

SQInteger table_constructor(SQVM *v)
{
  sq_newtable(v);
  return 1;
}

SQInteger table_rawdelete(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  // sq_rawdeleteslot expects the key on top of the stack. The true argument makes it push the
  // removed value, which becomes the result of the member.
  sq_push(v, 2);
  return SQ_FAILED(sq_rawdeleteslot(v, 1, true)) ? SQ_ERROR : 1;
}

SQInteger table_map(SQVM *v)
{
  SQTable *t = sq_base_arg(v, 1).val.pTable;
  // Holders of their own keep the callback and the table referenced while script code runs.
  SQObjectPtr fn(sq_base_arg(v, 2)), self(sq_base_arg(v, 1));
  SQObjectPtr out(SQTable::Create(v->sharedState, t->CountUsed()));
  // The last number equals the length of args, and the one given to sq_base_callback_params is one
  // higher. Keep all three in step when the callback arguments change; table_reduce has 5 and 4
  // for its four arguments.
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 4), 3);
  bool ok = walk_nodes(t, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObject args[] = {val, key, self};
    SQObjectPtr res;
    if (callback.Call(args, res))
      out.val.pTable->NewSlot(key, res);
    else if (v->lastError.tag != OT_NULL)
      return false;
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  v->PushMove(out);
  return 1;
}

SQInteger table_filter(SQVM *v)
{
  SQTable *t = sq_base_arg(v, 1).val.pTable;
  SQObjectPtr fn(sq_base_arg(v, 2)), self(sq_base_arg(v, 1));
  SQObjectPtr out(SQTable::Create(v->sharedState, 0));
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 4), 3);
  bool ok = walk_nodes(t, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObject args[] = {val, key, self};
    SQObjectPtr res;
    if (!callback.Call(args, res))
      return false;
    // The callback result only decides; the slot is copied with its original value. Unlike in
    // table_map, a failure with a null error also ends the walk.
    if (!SQVM::IsFalse(res))
      out.val.pTable->NewSlot(key, val);
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  v->PushMove(out);
  return 1;
}

SQInteger table_reduce(SQVM *v)
{
  SQTable *t = sq_base_arg(v, 1).val.pTable;
  SQObjectPtr fn(sq_base_arg(v, 2)), self(sq_base_arg(v, 1)), acc;
  // The stack height decides, not the value, so an explicit null counts as an initial value.
  bool have = sq_gettop(v) > 2;
  if (have)
    acc = sq_base_arg(v, 3);
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 5), 4);
  bool ok = walk_nodes(t, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    // Without an initial value the first slot visited becomes the accumulator and no call is made
    // for it. Summing the values 1, 2 and 3 thus takes two calls, 1 + 2 and 3 + 3. An empty table
    // gives null.
    if (!have)
    {
      acc = val;
      have = true;
      return true;
    }
    SQObject args[] = {acc, val, key, self};
    SQObjectPtr res;
    if (!callback.Call(args, res))
      return false;
    acc = res;
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  v->PushMove(acc);
  return 1;
}

// Keys and values come from the same walk, so for an unchanged table the two arrays match position
// by position.
SQInteger table_keys_or_values(SQVM *v, bool keys)
{
  SQTable *t = sq_base_arg(v, 1).val.pTable;
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  out.val.pArray->Reserve(t->CountUsed());
  walk_nodes(t, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    out.val.pArray->Append(keys ? key : val);
    return true;
  });
  v->PushMove(out);
  return 1;
}
SQInteger table_keys(SQVM *v) { return table_keys_or_values(v, true); }
SQInteger table_values(SQVM *v) { return table_keys_or_values(v, false); }

SQInteger table_topairs(SQVM *v)
{
  SQTable *t = sq_base_arg(v, 1).val.pTable;
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  out.val.pArray->Reserve(t->CountUsed());
  walk_nodes(t, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    // Each slot gets a new two-element array, so {a = 1} becomes [["a", 1]].
    SQObjectPtr pair(SQArray::Create(v->sharedState, 0));
    pair.val.pArray->Append(key);
    pair.val.pArray->Append(val);
    out.val.pArray->Append(pair);
    return true;
  });
  v->PushMove(out);
  return 1;
}

SQInteger table_replace_with(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQObjectPtr self(sq_base_arg(v, 1));
  self.val.pTable->Clear(false);
  // The slots come in through sq_newslot. If one is refused, the member fails and the slots added
  // before it stay in the table.
  return add_slots(v, self, 2) ? return_this(v) : SQ_ERROR;
}

SQInteger table_hasvalue(SQVM *v)
{
  SQObjectPtr needle(sq_base_arg(v, 2));
  bool found = false;
  walk_nodes(sq_base_arg(v, 1).val.pTable, [&](const SQObjectPtr &, const SQObjectPtr &val) {
    found = SQVM::IsEqual(val, needle);
    // Stops at the first equal value. walk_nodes then returns false, which means a match here and
    // not an error, so its result is not used.
    return !found;
  });
  sq_pushbool(v, found);
  return 1;
}

// sq_createinstance pushes the new instance without running the constructor. The 1 hands that
// pushed value to the script, a pattern that the other one-line members share.
SQInteger class_instance(SQVM *v) { return SQ_FAILED(sq_createinstance(v, 1)) ? SQ_ERROR : 1; }

SQInteger class_getbase(SQVM *v) { return SQ_FAILED(sq_getbase(v, 1)) ? SQ_ERROR : 1; }

SQInteger class_newmember(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  bool bstatic = top > 4 && !SQVM::IsFalse(sq_base_arg(v, 5));
  sq_push(v, 2);
  sq_push(v, 3);
  // Success returns 0, so the script gets no value back from this member.
  return SQ_FAILED(sq_newmember(v, 1, bstatic)) ? SQ_ERROR : 0;
}

SQInteger class_lock(SQVM *v)
{
  SQClass *c = sq_base_arg(v, 1).val.pClass;
  if (!c->Lock(v))
    return SQ_ERROR;
  return return_this(v);
}

SQInteger instance_getclass(SQVM *v) { return SQ_FAILED(sq_getclass(v, 1)) ? SQ_ERROR : 1; }

// Slot 1 is `this`, so the value to be referenced is the first argument in slot 2.
SQInteger weakref_constructor(SQVM *v) { return SQ_FAILED(sq_weakref(v, 2)) ? SQ_ERROR : 1; }

SQInteger weakref_ref(SQVM *v) { return SQ_FAILED(sq_getweakrefval(v, 1)) ? SQ_ERROR : 1; }

// The integer index of an array argument (floats toward zero).
SQInteger array_index(const SQObject &o)
{
  return o.tag == OT_FLOAT ? sq_float_to_int64(o.val.fFloat) : o.val.nInteger;
}
} // namespace

SQInteger sq_table_len_method(SQVM *v)
{
  sq_pushinteger(v, sq_getsize(v, 1));
  return 1;
}

SQInteger sq_base_rawget(SQVM *v)
{
  sq_push(v, 2);
  if (SQ_SUCCEEDED(sq_rawget(v, 1)))
    return 1;
  // A missing key fails with a null error; scripts get the message.
  if (v->lastError.tag == OT_NULL)
    return sq_throwerror(v, "the index doesn't exist");
  // The error already set by sq_rawget is passed on as it stands.
  return SQ_ERROR;
}

SQInteger sq_base_rawset(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  // sq_rawset wants the key below the value, hence the order of the two pushes. The container is
  // returned so that calls can be chained.
  sq_push(v, 2);
  sq_push(v, 3);
  return SQ_FAILED(sq_rawset(v, 1)) ? SQ_ERROR : return_this(v);
}

SQInteger sq_base_rawin(SQVM *v)
{
  SQObjectPtr dest;
  // SQ_GET_NO_RAISE turns a missing key into a plain false. An outcome other than SQ_GET_FOUND
  // also counts as absent.
  bool found = v->Get(sq_base_arg(v, 1), sq_base_arg(v, 2), dest, SQ_GET_RAW | SQ_GET_NO_RAISE) == SQ_GET_FOUND;
  sq_pushbool(v, found);
  return 1;
}

SQInteger sq_base_weakref(SQVM *v) { return SQ_FAILED(sq_weakref(v, 1)) ? SQ_ERROR : 1; }

SQInteger sq_base_tostring(SQVM *v) { return SQ_FAILED(sq_tostring(v, 1)) ? SQ_ERROR : 1; }

SQInteger sq_base_clear(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQObjectPtr &self = sq_base_arg(v, 1);
  // Arrays are emptied through their vector, and shrinktofit also gives up the spare capacity. The
  // other types go through sq_clear, whose failure is passed on.
  if (self.tag == OT_ARRAY)
  {
    self.val.pArray->values.resize(0);
    self.val.pArray->values.shrinktofit();
  }
  else if (SQ_FAILED(sq_clear(v, 1, true)))
    return SQ_ERROR;
  return return_this(v);
}

SQInteger sq_base_each(SQVM *v)
{
  SQObjectPtr fn(sq_base_arg(v, 2)), self(sq_base_arg(v, 1));
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 4), 3);
  // The lambda records a failed call here, since walk_next returns nothing. For an empty container
  // it stays true and the member succeeds without a result.
  bool ok = true;
  walk_next(v, 1, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObject args[] = {val, key, self};
    SQObjectPtr res;
    ok = callback.Call(args, res);
    return ok;
  });
  return ok ? 0 : SQ_ERROR;
}

namespace
{
// The first slot whose callback result is truthy: 1 found, 0 none, -1 failed.
int find_first(SQVM *v, SQObjectPtr &key_out, SQObjectPtr &val_out)
{
  SQObjectPtr fn(sq_base_arg(v, 2)), self(sq_base_arg(v, 1));
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 4), 3);
  int found = 0;
  walk_next(v, 1, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObject args[] = {val, key, self};
    SQObjectPtr res;
    if (!callback.Call(args, res))
      found = -1;
    else if (!SQVM::IsFalse(res))
    {
      key_out = key;
      val_out = val;
      found = 1;
    }
    // Goes on only while nothing is decided, so both a match (1) and a failed callback (-1) end
    // the walk.
    return found == 0;
  });
  return found;
}
} // namespace

SQInteger sq_base_findindex(SQVM *v)
{
  SQObjectPtr key, val;
  int r = find_first(v, key, val);
  if (r < 0)
    return SQ_ERROR;
  // Without a match find_first leaves key untouched, so the script gets null.
  v->PushMove(key);
  return 1;
}

SQInteger sq_base_findvalue(SQVM *v)
{
  // The registered count of -2 sets only a minimum, so the upper limit of `this`, the callback and
  // a default value is enforced here.
  if (sq_gettop(v) > 3)
    return sq_throwerror(v, "Too many arguments for findvalue()");
  SQObjectPtr key, val;
  int r = find_first(v, key, val);
  if (r < 0)
    return SQ_ERROR;
  // The default is used only when no slot matched. A matching slot whose value is null still gives
  // null.
  if (r == 0 && sq_gettop(v) > 2)
    val = sq_base_arg(v, 3);
  v->PushMove(val);
  return 1;
}

SQInteger sq_base_update(SQVM *v)
{
  // All sources are checked before the first write, so a wrong type in the last argument leaves
  // the target unchanged.
  if (sq_base_refuse_immutable(v) || !check_sources(v, 2))
    return SQ_ERROR;
  // A copy and not a reference to the stack slot, because add_slots pushes onto the stack while it
  // uses the target.
  SQObjectPtr self(sq_base_arg(v, 1));
  // Sources are applied in argument order, so the later one wins: {a = 1} updated with {a = 2} and
  // {a = 3} ends with a = 3.
  for (SQInteger i = 2; i <= sq_gettop(v); i++)
    if (!add_slots(v, self, i))
      return SQ_ERROR;
  return return_this(v);
}

SQInteger sq_base_merge(SQVM *v)
{
  if (!check_sources(v, 2))
    return SQ_ERROR;
  SQObjectPtr self(sq_base_arg(v, 1)), out;
  // The result is a class when `this` is one and a table otherwise. The check above starts at slot
  // 2, so reading pTable in the other branch relies on the registered mask for `this`.
  if (self.tag == OT_CLASS)
  {
    if (SQ_FAILED(sq_newclass(v, false)))
      return SQ_ERROR;
    out = v->Top();
    // The new class must leave the stack before the loop below. sq_gettop would otherwise count it
    // as one more source and it would be added to itself.
    v->Pop();
  }
  else
    out = SQTable::Create(v->sharedState, self.val.pTable->CountUsed());
  // Starts at slot 1, so the slots of `this` go in first and the arguments then override them.
  // `this` itself is not changed.
  for (SQInteger i = 1; i <= sq_gettop(v); i++)
    if (!add_slots(v, out, i))
      return SQ_ERROR;
  v->PushMove(out);
  return 1;
}

SQInteger sq_base_hasindex(SQVM *v)
{
  const SQObjectPtr &self = sq_base_arg(v, 1);
  if (self.tag == OT_ARRAY)
  {
    SQInteger i = array_index(sq_base_arg(v, 2));
    // Negative indexes are not counted from the end here, unlike in sq_base_swap: -1 gives false
    // even for a filled array.
    sq_pushbool(v, i >= 0 && i < self.val.pArray->Size());
    return 1;
  }
  return sq_base_rawin(v);
}

SQInteger sq_base_clone(SQVM *v) { return SQ_FAILED(sq_clone(v, 1)) ? SQ_ERROR : 1; }

SQInteger sq_base_is_frozen(SQVM *v)
{
  sq_pushbool(v, sq_is_immutable(sq_base_arg(v, 1)));
  return 1;
}

SQInteger sq_base_swap(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQObjectPtr self(sq_base_arg(v, 1)), k1(sq_base_arg(v, 2)), k2(sq_base_arg(v, 3));
  if (self.tag == OT_ARRAY)
  {
    SQObjectPtrVec &vals = self.val.pArray->values;
    SQInteger len = SQInteger(vals.size()), i = array_index(k1), j = array_index(k2);
    // A negative index counts from the end: with len = 5, -1 becomes 4, while -6 becomes -1 and
    // fails the range check below.
    if (i < 0)
      i += len;
    if (j < 0)
      j += len;
    if (i < 0 || i >= len || j < 0 || j >= len)
      return sq_throwerror(v, "index is out of range");
    std::swap(vals[SQUnsignedInteger32(i)], vals[SQUnsignedInteger32(j)]);
    return return_this(v);
  }
  SQObjectPtr a, b;
  // Both values are read before either slot is written, so a missing key leaves the container
  // unchanged and neither value is lost.
  if (v->Get(self, k1, a, SQ_GET_RAW | SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS) != SQ_GET_FOUND ||
      v->Get(self, k2, b, SQ_GET_RAW | SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS) != SQ_GET_FOUND)
    return sq_throwerror(v, "the index doesn't exist");
  if (self.tag == OT_TABLE)
  {
    // For {x = 1, y = 2} a is 1 and b is 2, so x gets 2 and y gets 1. Equal keys write the same
    // value twice.
    self.val.pTable->Set(k1, b);
    self.val.pTable->Set(k2, a);
  }
  else if (sq_api_raw_store(v, self, k1, b) != SQ_API_STORED || sq_api_raw_store(v, self, k2, a) != SQ_API_STORED)
    return sq_throwerror(v, "the index doesn't exist");
  return return_this(v);
}

SQInteger sq_base_getmetamethod(SQVM *v)
{
  const SQObjectPtr &self = sq_base_arg(v, 1);
  // An instance is looked up through its class. Anything else is taken for a class, which the
  // masks "ys" and "xs" in the registrations guarantee.
  SQClass *c = self.tag == OT_INSTANCE ? self.val.pInstance->cls : self.val.pClass;
  SQInteger idx = v->sharedState->MetaMethodIndex(sq_base_arg(v, 2));
  // Only a name that is no metamethod at all is refused; whether the class defines it is not
  // tested here.
  if (idx < 0)
    return sq_throwerror(v, "Unknown metamethod");
  v->Push(c->metaMethods[idx]);
  return 1;
}

namespace
{
// The information of the `_call` metamethod (a class: of its constructor);
// null when there is none, or when it is not a function.
SQInteger callable_funcinfos(SQVM *v)
{
  const SQObjectPtr &self = sq_base_arg(v, 1);
  SQObjectPtr fn;
  if (self.tag == OT_CLASS)
  {
    SQClass *c = self.val.pClass;
    // Without a valid constructor index fn stays null, and sq_base_push_funcinfos deals with that
    // case.
    if (c->constructorIdx >= 0 && c->constructorIdx < SQInteger(c->methods.size()))
      fn = c->methods[SQUnsignedInteger32(c->constructorIdx)];
  }
  else if (self.tag == OT_INSTANCE)
  {
    if (self.val.pInstance->cls)
      fn = self.val.pInstance->cls->metaMethods[MT_CALL];
  }
  else
  {
    // Tables and user data get here, and both are reached through their shared SQDelegable base.
    // Without a delegate there is nowhere to look and fn stays null.
    SQDelegable *d = self.val.pDelegable;
    if (d->delegate)
      d->GetMetaMethod(v, MT_CALL, fn);
  }
  return sq_base_push_funcinfos(v, fn) ? 1 : SQ_ERROR;
}
} // namespace

// `this` a table or class. The sources (any number) are checked by the
// functions themselves, so that each bad one is reported with its own
// stack index in the same words.
#define SOURCES_CHECKED_INSIDE "t|y"

// The count includes `this`, and a negative one is a minimum. The mask has one entry for each
// stack slot: findvalue with -2 and "tc." takes a table, a function and an optional value of any
// type. The row of nulls ends the list and must stay last.
const SQRegFunction sq_table_members[] = {
    {"constructor", table_constructor, 1, nullptr, nullptr, false, false},
    {"len", sq_table_len_method, 1, "t", nullptr, true, false},
    {"rawget", sq_base_rawget, 2, "t", nullptr, true, false},
    {"rawset", sq_base_rawset, 3, "t", nullptr, false, false},
    {"rawdelete", table_rawdelete, 2, "t", nullptr, false, false},
    {"rawin", sq_base_rawin, 2, "t", nullptr, true, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"clear", sq_base_clear, 1, ".", nullptr, false, false},
    {"map", table_map, 2, "tc", nullptr, false, false},
    {"filter", table_filter, 2, "tc", nullptr, false, false},
    {"reduce", table_reduce, -2, "tc", nullptr, false, false},
    {"getfuncinfos", callable_funcinfos, 1, "t", nullptr, false, false},
    {"each", sq_base_each, 2, "tc", nullptr, false, false},
    {"findindex", sq_base_findindex, 2, "tc", nullptr, true, false},
    {"findvalue", sq_base_findvalue, -2, "tc.", nullptr, true, false},
    {"keys", table_keys, 1, "t", nullptr, true, false},
    {"values", table_values, 1, "t", nullptr, true, false},
    {"__update", sq_base_update, -2, SOURCES_CHECKED_INSIDE, nullptr, false, false},
    {"__merge", sq_base_merge, -2, SOURCES_CHECKED_INSIDE, nullptr, true, false},
    {"topairs", table_topairs, 1, "t", nullptr, false, false},
    {"replace_with", table_replace_with, 2, "tt", nullptr, false, false},
    {"hasindex", sq_base_hasindex, 2, "t.", nullptr, true, false},
    {"hasvalue", table_hasvalue, 2, "t.", nullptr, true, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {"is_frozen", sq_base_is_frozen, 1, ".", nullptr, false, false},
    {"swap", sq_base_swap, 3, "t..", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

// Before adding a shared function to another list, check which types it handles. sq_base_merge,
// for example, treats any `this` that is not a class as a table. call and pcall need only `this`,
// while acall and pacall take their arguments as one array.
const SQRegFunction sq_class_members[] = {
    {"rawget", sq_base_rawget, 2, "y", nullptr, true, false},
    {"rawset", sq_base_rawset, 3, "y", nullptr, false, false},
    {"rawin", sq_base_rawin, 2, "y", nullptr, true, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"instance", class_instance, 1, "y", nullptr, false, false},
    {"getbase", class_getbase, 1, "y", nullptr, true, false},
    {"newmember", class_newmember, -3, "y", nullptr, false, false},
    {"getfuncinfos", callable_funcinfos, 1, "y", nullptr, false, false},
    {"call", sq_base_call, -1, "y", nullptr, false, false},
    {"pcall", sq_base_pcall, -1, "y", nullptr, false, false},
    {"acall", sq_base_acall, 2, "ya", nullptr, false, false},
    {"pacall", sq_base_pacall, 2, "ya", nullptr, false, false},
    {"__update", sq_base_update, -2, SOURCES_CHECKED_INSIDE, nullptr, false, false},
    {"__merge", sq_base_merge, -2, SOURCES_CHECKED_INSIDE, nullptr, true, false},
    {"getmetamethod", sq_base_getmetamethod, 2, "ys", nullptr, false, false},
    {"hasindex", sq_base_hasindex, 2, "y.", nullptr, true, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {"is_frozen", sq_base_is_frozen, 1, ".", nullptr, false, false},
    {"lock", class_lock, 1, "y", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

// Instances can be sources for __update and __merge but have neither member themselves. Their swap
// takes the sq_api_raw_store path, as they are neither arrays nor tables.
const SQRegFunction sq_instance_members[] = {
    {"getclass", instance_getclass, 1, "x", nullptr, true, false},
    {"rawget", sq_base_rawget, 2, "x", nullptr, true, false},
    {"rawset", sq_base_rawset, 3, "x", nullptr, false, false},
    {"rawin", sq_base_rawin, 2, "x", nullptr, true, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"getfuncinfos", callable_funcinfos, 1, "x", nullptr, false, false},
    {"getmetamethod", sq_base_getmetamethod, 2, "xs", nullptr, false, false},
    {"hasindex", sq_base_hasindex, 2, "x.", nullptr, true, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {"is_frozen", sq_base_is_frozen, 1, ".", nullptr, false, false},
    {"swap", sq_base_swap, 3, "x..", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

// The constructor needs two slots, `this` and the value to refer to. Its null mask leaves the
// types unchecked here, so sq_weakref decides what it accepts.
const SQRegFunction sq_weakref_members[] = {
    {"constructor", weakref_constructor, 2, nullptr, nullptr, false, false},
    {"ref", weakref_ref, 1, "r", nullptr, false, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

// getfuncinfos takes the delegate branch of callable_funcinfos for these values.
const SQRegFunction sq_userdata_members[] = {
    {"getfuncinfos", callable_funcinfos, 1, "u", nullptr, false, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {"is_frozen", sq_base_is_frozen, 1, ".", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
