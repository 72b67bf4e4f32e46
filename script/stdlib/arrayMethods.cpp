// The members of arrays, the Array constructor (also the global `array`),
// the heap sort behind `sort` and the host-side number readers.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/numConvert.h>
#include <nuvel/repeatedCall.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <algorithm>

namespace
{
// Gives arrays their script methods and lets host code read numbers out of them. A method takes
// its array from argument 1 through self_array, which reads the pointer without testing the tag,
// so the type masks in sq_array_members have to turn other values away first. Methods that change
// the array refuse an immutable one before touching it. map, apply and filter share array_walk;
// they and reduce run script code that may alter the array meanwhile, so they hold their own
// reference to it. sort works in place through Sorter, while slice, map, filter and totable build
// a new object.
SQArray *self_array(SQVM *v) { return sq_base_arg(v, 1).val.pArray; }

// Ends a method that changed the array in place: argument 1 becomes the single result, so a script
// can chain calls, as in a.append(1).reverse().
SQInteger return_this(SQVM *v)
{
  v->Push(sq_base_arg(v, 1));
  return 1;
}

// An integer or float argument as an index (floats toward zero).
SQInteger int_arg(SQVM *v, SQInteger i)
{
  // Whatever is not a float is read as an integer with no further test, so the type mask must have
  // admitted numbers only. 2.9 gives 2 and -0.5 gives 0.
  const SQObjectPtr &o = sq_base_arg(v, i);
  return o.tag == OT_FLOAT ? sq_float_to_int64(o.val.fFloat) : o.val.nInteger;
}

// Reallocates to exactly the length when more than three quarters are unused.
void shrink(SQArray *a)
{
  // Length 5 in a block of 20 is reallocated, since 20 / 4 is 5; in a block of 19 the quotient is
  // 4 and the block stays. Up to 4 elements are left alone.
  SQUnsignedInteger32 len = a->values.size();
  if (len > 4 && len <= a->values.capacity() / 4)
    a->values.shrinktofit();
}

SQInteger array_extend(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  // All arguments are checked before the first one is copied, so a wrong type at the end leaves
  // the array as it was instead of half extended.
  for (SQInteger i = 2; i <= sq_gettop(v); i++)
    if (sq_base_arg(v, i).tag != OT_ARRAY)
      return sq_throwerror(v, "only arrays can be used to extend array");
  SQArray *a = self_array(v);
  for (SQInteger i = 2; i <= sq_gettop(v); i++)
    a->Extend(sq_base_arg(v, i).val.pArray);
  return return_this(v);
}

SQInteger array_pop(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  return SQ_FAILED(sq_arraypop(v, 1, true)) ? SQ_ERROR : 1;
}

SQInteger array_top(SQVM *v)
{
  SQArray *a = self_array(v);
  // Top() needs an element to return, so the empty case is raised here.
  if (a->Size() == 0)
    return sq_throwerror(v, "top() on a empty array");
  v->Push(a->Top());
  return 1;
}

SQInteger array_insert(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  // Insert tests the range itself and reports a bad index by returning false.
  if (!self_array(v)->Insert(int_arg(v, 2), sq_base_arg(v, 3)))
    return sq_throwerror(v, "index out of range");
  return return_this(v);
}

SQInteger array_remove(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  SQInteger idx = int_arg(v, 2);
  SQObjectPtr val;
  // Get checks the index and takes a counted copy, which keeps the element alive once Remove drops
  // the array's reference.
  if (!a->Get(idx, val))
    return sq_throwerror(v, "idx out of range");
  // Resolves a weak reference to its target. The temporary takes its own reference first, so
  // overwriting val cannot release the target midway.
  val = SQObjectPtr(sq_real_value(val));
  a->Remove(idx);
  v->PushMove(val);
  return 1;
}

SQInteger array_resize(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQInteger size = int_arg(v, 2);
  if (size < 0)
    return sq_throwerror(v, "resizing to negative length");
  SQArray *a = self_array(v);
  a->Resize(size, sq_gettop(v) > 2 ? static_cast<const SQObject &>(sq_base_arg(v, 3)) : SQObjectPtr());
  // Cutting an array down can leave most of its block idle: at capacity 100, a new length of 20
  // meets 20 <= 25 and the block is reallocated.
  shrink(a);
  return return_this(v);
}

SQInteger array_reverse(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQObjectPtrVec &vals = self_array(v)->values;
  // Stopping at n / 2 keeps pairs from being swapped back. With 5 elements, 0 and 4 then 1 and 3
  // trade places, and element 2 stays.
  for (SQUnsignedInteger32 i = 0, n = vals.size(); i < n / 2; i++)
    std::swap(vals[i], vals[n - 1 - i]);
  return return_this(v);
}

// Heap sort under the default comparison or a compare function (called
// through one prepared call for the whole sort). Each kind of comparison
// has its own copy of the sort, so the compare function's call sits in the
// sift loop itself.
struct Sorter
{
  SQVM *v;
  SQArray *a;
  // Null for the default comparison: only compare<true> reaches call_compare, which dereferences
  // it.
  SQRepeatedCall *fn;

  // The array's block: a comparator that resized the array (or made it
  // move) leaves another size or another block behind.
  const SQObjectPtr *storage() const { return a->values.data(); }

  // Sets res below, at or above zero as element i sorts before, level with or after element j.
  // False means an error was raised and res must not be used.
  template <bool ByFunction> [[gnu::always_inline]] bool compare(SQInteger i, SQInteger j, SQInteger &res)
  {
    const SQObjectPtr &x = a->values[SQUnsignedInteger32(i)];
    const SQObjectPtr &y = a->values[SQUnsignedInteger32(j)];
    if constexpr (ByFunction)
      return call_compare(x, y, res);
    // Two integers compare as ObjCmp compares them, without a call.
    if (x.tag == OT_INTEGER && y.tag == OT_INTEGER)
    {
      res = x.val.nInteger < y.val.nInteger ? -1 : (x.val.nInteger > y.val.nInteger ? 1 : 0);
      return true;
    }
    return v->ObjCmp(x, y, res);
  }

  [[gnu::always_inline]] bool call_compare(const SQObjectPtr &x, const SQObjectPtr &y, SQInteger &res)
  {
    // Size and block are noted before the script function runs, because it can reach the same
    // array and change it.
    SQInteger size = a->Size();
    const SQObjectPtr *block = storage();
    // null as `this` (the slot is null already), then (x, y).
    SQObjectPtr *args = fn->Args();
    SQRepeatedCall::FillArg(args[1], x);
    SQRepeatedCall::FillArg(args[2], y);
    SQObjectPtr out;
    if (!fn->Call(out, false))
    {
      // An error string from the compare function is kept; a thrown value of another type gives
      // way to this general message.
      if (v->lastError.tag != OT_STRING)
        v->Raise_Error("compare func failed");
      return false;
    }
    if (out.tag != OT_INTEGER && out.tag != OT_FLOAT)
    {
      v->Raise_Error("numeric value expected as return value of the compare function");
      return false;
    }
    // Has to come before the sift touches the array again, as its indexes rely on the old length.
    if (a->Size() != size || storage() != block)
    {
      v->Raise_Error("array resized during sort operation");
      return false;
    }
    // A float result is cut toward zero, so 0.5 and -0.5 both mean equal; a comparator must return
    // at least 1 or at most -1 to order two elements.
    res = out.tag == OT_FLOAT ? sq_float_to_int64(out.val.fFloat) : out.val.nInteger;
    return true;
  }

  template <bool ByFunction> bool sift_down(SQInteger root, SQInteger bottom)
  {
    // The children of r are 2r and 2r + 1, and bottom is the last index still in the heap. For
    // root 0 that gives 0 itself and 1, so index 1 tops an ordinary heap and index 0 sits above it
    // as one extra level.
    SQInteger res;
    while (root * 2 <= bottom)
    {
      SQInteger child = root * 2;
      // The three levels below the children (one, two and four cache
      // lines), asked for now: a sift of a big array walks elements far
      // apart, and the comparisons on the way down hide most of the wait.
      // Only a hint: which elements are compared stays as it is.
      if (child * 4 <= bottom)
      {
        __builtin_prefetch(&a->values[SQUnsignedInteger32(child * 2)]);
        __builtin_prefetch(&a->values[SQUnsignedInteger32(child * 4)]);
        __builtin_prefetch(&a->values[SQUnsignedInteger32(child * 4 + 4)]);
      }
      // These 16 elements are asked for only when all of them lie inside the heap; with child 2,
      // bottom must be at least 31.
      if (child * 8 + 15 <= bottom)
        for (SQInteger k = 0; k < 16; k += 4)
          __builtin_prefetch(&a->values[SQUnsignedInteger32(child * 8 + k)]);
      // When child is bottom there is no second child to look at. Otherwise the larger of the two
      // is chosen, and the second on a tie.
      if (child != bottom)
      {
        if (!compare<ByFunction>(child, child + 1, res))
          return false;
        if (res <= 0)
          child++;
      }
      if (!compare<ByFunction>(root, child, res))
        return false;
      // The root is not smaller than its larger child, so the sift is done. If element 0 beats
      // element 1, child is still 0 and the element was compared with itself, which should give 0
      // and stop here.
      if (res >= 0)
        return true;
      // Only index 0 can be its own child, so this means an element compared as less than itself.
      // Going on would leave root at 0 and could repeat without end.
      if (root == child)
      {
        v->Raise_Error("inconsistent compare function");
        return false;
      }
      swap_values(a->values[SQUnsignedInteger32(root)], a->values[SQUnsignedInteger32(child)]);
      root = child;
    }
    return true;
  }

  template <bool ByFunction> bool sort()
  {
    SQInteger n = a->Size();
    // Builds the heap from the last parent back to the front, so each sift finds ordered heaps
    // below it. [3, 1, 2] becomes [3, 2, 1].
    for (SQInteger i = n / 2; i >= 0; i--)
      if (!sift_down<ByFunction>(i, n - 1))
        return false;
    for (SQInteger i = n - 1; i >= 1; i--)
    {
      // The largest element moves behind the shrinking heap and the new front sinks. From [3, 2,
      // 1] the swap gives [1, 2, 3], the sift over indexes 0 and 1 gives [2, 1, 3], and the next
      // swap ends at [1, 2, 3].
      swap_values(a->values[0], a->values[SQUnsignedInteger32(i)]);
      if (!sift_down<ByFunction>(0, i - 1))
        return false;
    }
    return true;
  }
};

SQInteger array_sort(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  if (a->Size() < 2)
    return return_this(v);
  // An explicit null picks the default comparison, just like a missing function. Equal elements
  // may change their order, and an error midway leaves the array partly sorted, as the work is
  // done in place.
  if (sq_gettop(v) != 2 || sq_base_arg(v, 2).tag == OT_NULL)
    return Sorter{v, a, nullptr}.sort<false>() ? return_this(v) : SQ_ERROR;
  // The 3 counts null as `this` and the two elements compared.
  SQRepeatedCall fn(v, sq_base_arg(v, 2), 3);
  return Sorter{v, a, &fn}.sort<true>() ? return_this(v) : SQ_ERROR;
}

SQInteger array_slice(SQVM *v)
{
  SQArray *a = self_array(v);
  SQInteger len = a->Size();
  SQInteger start = sq_gettop(v) > 1 ? int_arg(v, 2) : 0, end = sq_gettop(v) > 2 ? int_arg(v, 3) : len;
  // A negative bound counts back from the end, and the clamp catches what is still outside. With 5
  // elements, slice(-2) covers 3 up to 5, and slice(-9, 2) starts at -4, which becomes 0.
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  start = std::clamp<SQInteger>(start, 0, len);
  end = std::clamp<SQInteger>(end, 0, len);
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  if (len > 0 && start < end)
  {
    out.val.pArray->Reserve(end - start);
    for (SQInteger i = start; i < end; i++)
      out.val.pArray->Append(sq_real_value(a->values[SQUnsignedInteger32(i)]));
  }
  v->PushMove(out);
  return 1;
}

// What array_walk does with a callback's result: collect it, store it back at the same index, or
// take it as a yes or no for the element.
enum class Walk
{
  Map,
  Apply,
  Filter
};

SQInteger array_walk(SQVM *v, Walk kind)
{
  if (kind == Walk::Apply && sq_base_refuse_immutable(v))
    return SQ_ERROR;
  // Owning references, so neither the array nor the function can be freed while callbacks run.
  SQObjectPtr self(sq_base_arg(v, 1)), fn(sq_base_arg(v, 2));
  SQArray *a = self.val.pArray;
  // The length is fixed here, so elements appended by a callback are not visited. The 4 stands for
  // null as `this`, the element, its index and the array.
  SQInteger n = a->Size(), nparams = sq_base_callback_params(fn, 4);
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  if (kind == Walk::Map)
    out.val.pArray->Reserve(n ? n : 4);
  SQObjectPtr val;
  SQBaseCallback callback(v, fn, nparams, 3);
  for (SQInteger i = 0; i < n; i++)
  {
    // An element the callbacks cut off leaves the last value read.
    if (i < a->Size())
      val = sq_real_value(a->values[SQUnsignedInteger32(i)]);
    SQObject args[] = {val, SQObjectPtr(i), self};
    SQObjectPtr res;
    if (!callback.Call(args, res))
    {
      // In map, a callback that throws null leaves its element out, so the result can be shorter
      // than the array. In apply and filter a thrown null ends the walk like other errors.
      if (kind == Walk::Map && v->lastError.tag == OT_NULL)
        continue;
      return SQ_ERROR;
    }
    if (kind == Walk::Map)
      out.val.pArray->Append(std::move(res));
    else if (kind == Walk::Apply)
      a->Set(i, res);
    else if (!SQVM::IsFalse(res))
      out.val.pArray->Append(val);
  }
  if (kind == Walk::Apply)
    return return_this(v);
  // The block was reserved for all n elements, which is too much when many were left out, say 10
  // kept of 100.
  if (kind == Walk::Map)
    shrink(out.val.pArray);
  v->PushMove(out);
  return 1;
}
SQInteger array_map(SQVM *v) { return array_walk(v, Walk::Map); }
SQInteger array_apply(SQVM *v) { return array_walk(v, Walk::Apply); }
SQInteger array_filter(SQVM *v) { return array_walk(v, Walk::Filter); }

SQInteger array_reduce(SQVM *v)
{
  SQObjectPtr self(sq_base_arg(v, 1)), fn(sq_base_arg(v, 2)), acc;
  SQArray *a = self.val.pArray;
  SQInteger n = a->Size(), first = 0;
  // Without a start value the first element serves as one, and an empty array returns no value.
  // Summing [1, 2, 3] calls with (1, 2) and (3, 3) and gives 6; a start value of 10 makes three
  // calls and gives 16.
  if (sq_gettop(v) > 2)
    acc = sq_base_arg(v, 3);
  else if (n == 0)
    return 0;
  else
  {
    acc = sq_real_value(a->values[0]);
    first = 1;
  }
  SQBaseCallback callback(v, fn, sq_base_callback_params(fn, 5), 4);
  for (SQInteger i = first; i < n; i++)
  {
    SQObjectPtr cur;
    a->Get(i, cur);
    SQObject args[] = {acc, sq_real_value(cur), SQObjectPtr(i), self};
    SQObjectPtr res;
    if (!callback.Call(args, res))
      return SQ_ERROR;
    acc = res;
  }
  v->PushMove(acc);
  return 1;
}

SQInteger find_value(SQVM *v)
{
  // Scans from the front and stops at the first match, so a later duplicate is not reported. Weak
  // references in the array are compared by their targets.
  SQArray *a = self_array(v);
  const SQObjectPtr &needle = sq_base_arg(v, 2);
  for (SQInteger i = 0; i < a->Size(); i++)
    if (SQVM::IsEqual(sq_real_value(a->values[SQUnsignedInteger32(i)]), needle))
      return i;
  return -1;
}

SQInteger array_indexof(SQVM *v)
{
  SQInteger i = find_value(v);
  // Returning 0 results makes the script see null. Index 0 is a real match, so only a negative
  // value counts as not found.
  if (i < 0)
    return 0;
  sq_pushinteger(v, i);
  return 1;
}

SQInteger array_contains(SQVM *v)
{
  sq_pushbool(v, find_value(v) >= 0);
  return 1;
}

bool simple_type(const SQObject &o)
{
  switch (o.tag)
  {
  case OT_STRING:
  case OT_NULL:
  case OT_BOOL:
  case OT_INTEGER:
  case OT_FLOAT:
    return true;
  default:
    return false;
  }
}

SQInteger array_totable(SQVM *v)
{
  static constexpr const SQChar *PAIR_SIZE =
      "totable() expected array of pairs [[key, value], ...], size of the each pair array must be exactly 2 elements";
  static constexpr const SQChar *FORM =
      "totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]";
  SQArray *a = self_array(v);
  SQObjectPtr out(SQTable::Create(v->sharedState, a->Size()));
  // The first element settles the form for the whole array, so a mix fails at the first element of
  // the other kind. [["a", 1]] gives a table with a = 1, while ["a", "b"] maps each string to
  // itself.
  bool pairs = a->Size() > 0 && sq_real_value(a->values[0]).tag == OT_ARRAY;
  for (SQInteger i = 0; i < a->Size(); i++)
  {
    const SQObject &e = sq_real_value(a->values[SQUnsignedInteger32(i)]);
    if (pairs)
    {
      if (e.tag != OT_ARRAY)
        return sq_throwerror(v, FORM);
      if (e.val.pArray->Size() != 2)
        return sq_throwerror(v, PAIR_SIZE);
      out.val.pTable->NewSlot(e.val.pArray->values[0], e.val.pArray->values[1]);
    }
    else
    {
      if (!simple_type(e))
        return sq_throwerror(v, FORM);
      out.val.pTable->NewSlot(e, e);
    }
  }
  v->PushMove(out);
  return 1;
}

SQInteger array_replace(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  SQObjectPtr src(sq_base_arg(v, 2));
  // Replacing an array with itself must skip the copy, because emptying it first would empty the
  // source too.
  if (src.val.pArray != a)
  {
    a->values.resize(0);
    a->Extend(src.val.pArray);
  }
  shrink(a);
  return return_this(v);
}
} // namespace

SQInteger sq_array_len_method(SQVM *v)
{
  sq_pushinteger(v, self_array(v)->Size());
  return 1;
}

SQInteger sq_array_constructor(SQVM *v)
{
  SQInteger size = int_arg(v, 2);
  if (size < 0)
    return sq_throwerror(v, "array size must be non-negative");
  SQObjectPtr out(SQArray::Create(v->sharedState, sq_gettop(v) > 2 ? 0 : size));
  if (sq_gettop(v) > 2)
  {
    out.val.pArray->Resize(size, sq_base_arg(v, 3));
    shrink(out.val.pArray);
  }
  v->PushMove(out);
  return 1;
}

SQRESULT sq_ext_getarrayfloats(const HSQOBJECT *arr, SQInteger first, SQInteger count, SQFloat *out)
{
  if (!arr || arr->tag != OT_ARRAY || !out || first < 0)
    return SQ_ERROR;
  SQInteger len = arr->val.pArray->Size();
  // Subtracting avoids the overflow that first + count could cause: with 10 elements, first 8 and
  // count 3 are refused as 3 > 2. A count of zero or less succeeds and writes nothing.
  if (count > 0 && (first > len || count > len - first))
    return SQ_ERROR;
  for (SQInteger k = 0; k < count; k++)
  {
    const SQObject &e = arr->val.pArray->values[SQUnsignedInteger32(first + k)];
    // Elements that are not numbers or booleans are written as 0 rather than failing the call, so
    // out gets exactly count values and must have room for them.
    out[k] = e.tag == OT_INTEGER ? SQFloat(e.val.nInteger)
             : e.tag == OT_BOOL  ? SQFloat(e.val.nInteger ? 1 : 0)
             : e.tag == OT_FLOAT ? e.val.fFloat
                                 : 0.0f;
  }
  return SQ_OK;
}

SQInt32 sq_ext_getarrayint(const HSQOBJECT *arr, SQInteger index, SQInt32 def)
{
  // A null pointer, another type or an index out of range yields def, with no error raised on a
  // VM.
  if (!arr || arr->tag != OT_ARRAY || index < 0 || index >= arr->val.pArray->Size())
    return def;
  const SQObject &e = arr->val.pArray->values[SQUnsignedInteger32(index)];
  if (e.tag == OT_INTEGER || e.tag == OT_BOOL)
    return SQInt32(e.val.nInteger);
  if (e.tag == OT_FLOAT)
    return sq_float_to_int32(e.val.fFloat);
  return def;
}

SQFloat sq_ext_getarrayfloat(const HSQOBJECT *arr, SQInteger index, SQFloat def)
{
  if (!arr || arr->tag != OT_ARRAY || index < 0 || index >= arr->val.pArray->Size())
    return def;
  const SQObject &e = arr->val.pArray->values[SQUnsignedInteger32(index)];
  // SQFloat is a 32-bit float, so large integers may be rounded: 16777217 comes back as 16777216.
  if (e.tag == OT_INTEGER || e.tag == OT_BOOL)
    return SQFloat(e.val.nInteger);
  if (e.tag == OT_FLOAT)
    return e.val.fFloat;
  return def;
}

SQInteger sq_array_append_method(SQVM *v)
{
  if (sq_base_refuse_immutable(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  for (SQInteger i = 2, n = sq_api_frame_size(v); i <= n; i++)
    a->Append(sq_base_arg(v, i));
  return return_this(v);
}

// A positive count is exact and a negative one a minimum, `this` included. The masks must match
// what each function reads unchecked, and the row of nulls ends the table.
const SQRegFunction sq_array_members[] = {
    {"constructor", sq_array_constructor, -2, ".n.", nullptr, false, false},
    {"len", sq_array_len_method, 1, "a", nullptr, true, false},
    {"append", sq_array_append_method, -2, "a.", nullptr, false, false},
    {"extend", array_extend, -2, "aa", nullptr, false, false},
    {"pop", array_pop, 1, "a", nullptr, false, false},
    {"top", array_top, 1, "a", nullptr, false, false},
    {"insert", array_insert, 3, "an.", nullptr, false, false},
    {"remove", array_remove, 2, "an", nullptr, false, false},
    {"resize", array_resize, -2, "an", nullptr, false, false},
    {"reverse", array_reverse, 1, "a", nullptr, false, false},
    {"sort", array_sort, -1, "ac", nullptr, false, false},
    {"slice", array_slice, -1, "ann", nullptr, false, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"clear", sq_base_clear, 1, ".", nullptr, false, false},
    {"map", array_map, 2, "ac", nullptr, false, false},
    {"apply", array_apply, 2, "ac", nullptr, false, false},
    {"reduce", array_reduce, -2, "ac.", nullptr, false, false},
    {"filter", array_filter, 2, "ac", nullptr, false, false},
    {"indexof", array_indexof, 2, "a.", nullptr, true, false},
    {"contains", array_contains, 2, "a.", nullptr, false, false},
    {"each", sq_base_each, 2, "ac", nullptr, false, false},
    {"findindex", sq_base_findindex, 2, "ac", nullptr, true, false},
    {"findvalue", sq_base_findvalue, -2, "ac.", nullptr, true, false},
    {"totable", array_totable, 1, "a", nullptr, true, false},
    {"replace", array_replace, 2, "aa", nullptr, false, false},
    {"replace_with", array_replace, 2, "aa", nullptr, false, false},
    {"hasindex", sq_base_hasindex, 2, "an", nullptr, true, false},
    {"hasvalue", array_contains, 2, "a.", nullptr, true, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {"is_frozen", sq_base_is_frozen, 1, ".", nullptr, false, false},
    {"swap", sq_base_swap, 3, "ann", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
