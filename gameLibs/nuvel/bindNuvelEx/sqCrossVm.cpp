// The copy walks the source through the public API only (sq_get, sq_next),
// so it sees exactly what a script would see, and builds the copy with raw
// sets so no metamethod of the destination runs.
#include <bindNuvelEx/sqCrossVm.h>

#include <bindNuvelEx/sqglueBlob.h>

#include <nuvel/sqstdBlob.h>
#include <util/tarsMemString.h>

#include <cstring>

namespace
{
// A container level pushes at most a reference, an iteration position, a
// key and a value on the source, and the new container, a key and a value
// on the destination.
constexpr SQInteger kSlotsPerLevel = 4;

void set_error(MemString *error, const char *format, const SafeArg *args, int count)
{
  if (error)
    error->printf(64, format, args, count);
}

bool refuse(SQVM *dst, MemString *error, const char *format, const SafeArg *args, int count)
{
  set_error(error, format, args, count);
  sq_pushnull(dst);
  return false;
}

bool copy_array(SQVM *src, SQInteger idx, SQVM *dst, int depth, MemString *error)
{
  SQInteger n = sq_getsize(src, idx);
  sq_push(src, idx);
  sq_newarray(dst, n);
  bool ok = true;
  // Every element is tried, so one bad element leaves the others copied.
  for (SQInteger k = 0; k < n; ++k)
  {
    sq_pushinteger(src, k);
    if (SQ_FAILED(sq_get(src, -2)))
      sq_pushnull(src);
    sq_pushinteger(dst, k);
    ok = copy_value_between_vms_rec(src, -1, dst, depth + 1, error) && ok;
    sq_rawset(dst, -3);
    sq_poptop(src);
  }
  sq_poptop(src);
  return ok;
}

bool copy_members(SQVM *src, SQInteger idx, SQVM *dst, int depth, MemString *error)
{
  sq_newtable(dst);
  sq_push(src, idx);
  sq_pushnull(src);
  bool ok = true;
  while (SQ_SUCCEEDED(sq_next(src, -2)))
  {
    ok = copy_value_between_vms_rec(src, -2, dst, depth + 1, error) && ok;
    ok = copy_value_between_vms_rec(src, -1, dst, depth + 1, error) && ok;
    // After the first failure the pairs are dropped: the caller discards
    // the partial table anyway.
    if (ok)
      sq_rawset(dst, -3);
    else
      sq_pop(dst, 2);
    sq_pop(src, 2);
  }
  sq_pop(src, 2);
  return ok;
}

bool copy_blob(const Sqglue::BlobView &blob, SQVM *dst, int depth, MemString *error)
{
  void *bytes = sqstd_createblob(dst, blob.size);
  if (!bytes)
  {
    SafeArg args[] = {depth};
    return refuse(dst, error, "Can't create a blob in the destination VM (depth: %d)", args, 1);
  }
  if (blob.size > 0)
    memcpy(bytes, blob.data, size_t(blob.size));
  return true;
}
} // namespace

bool copy_value_between_vms(SQVM *src, SQInteger idx, SQVM *dst, MemString *error)
{
  return copy_value_between_vms_rec(src, idx, dst, 0, error);
}

bool copy_value_between_vms_rec(SQVM *src, SQInteger idx, SQVM *dst, int depth, MemString *error)
{
  if (!sq_canaccessfromthisthread(src))
  {
    set_error(error, "Can't access source VM from this thread", nullptr, 0);
    return false;
  }
  if (!sq_canaccessfromthisthread(dst))
  {
    set_error(error, "Can't access destination VM from this thread", nullptr, 0);
    return false;
  }
  const SQInteger shownIdx = idx;
  if (idx < 0)
    idx += sq_gettop(src) + 1;
  HSQOBJECT o;
  sq_getstackobj(src, idx, &o);
  if (depth == 0 && error)
    error->clear();
  // Deeper levels push into what their parent reserved.
  if (depth == 0 && SQ_FAILED(sq_reservestack(dst, 1)))
  {
    set_error(error, "Destination VM stack is full", nullptr, 0);
    return false;
  }

  switch (o.tag)
  {
    case OT_NULL: sq_pushnull(dst); return true;
    case OT_BOOL: sq_pushbool(dst, sq_objtobool(&o)); return true;
    case OT_INTEGER: sq_pushinteger(dst, sq_objtointeger(&o)); return true;
    case OT_FLOAT: sq_pushfloat(dst, sq_objtofloat(&o)); return true;
    case OT_STRING: sq_pushstring(dst, sq_objtostring(&o), -1); return true;
    default: break;
  }
  Sqglue::BlobView blob;
  if (Sqglue::GetBlobView(o, blob))
    return copy_blob(blob, dst, depth, error);
  if (o.tag == OT_ARRAY || o.tag == OT_TABLE || o.tag == OT_CLASS || o.tag == OT_INSTANCE)
  {
    // Pushes never grow a stack: each level reserves what it pushes (the
    // parent level's reservation holds the slot for the refusal's null).
    if (depth >= kCrossVmCopyDepthLimit || SQ_FAILED(sq_reservestack(src, kSlotsPerLevel)) ||
        SQ_FAILED(sq_reservestack(dst, kSlotsPerLevel)))
    {
      SafeArg args[] = {depth};
      return refuse(dst, error, "Value nested too deeply (depth: %d)", args, 1);
    }
    return o.tag == OT_ARRAY ? copy_array(src, idx, dst, depth, error) : copy_members(src, idx, dst, depth, error);
  }
  SafeArg args[] = {shownIdx, unsigned(o.tag), depth};
  return refuse(dst, error, "Unexpected obj #%d type %X (depth: %d)", args, 3);
}

namespace
{
// Pushes, above the container on dst's top, the value found there under the
// key at src[idx]. False when the key is not a string or nothing is found.
bool path_step(SQVM *src, SQInteger idx, SQVM *dst)
{
  const SQChar *key = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sq_getstringandsize(src, idx, &key, &len)) || SQ_FAILED(sq_reservestack(dst, 1)))
    return false;
  sq_pushstring(dst, key, len);
  return SQ_SUCCEEDED(sq_get(dst, -2));
}

// Leaves on dst's top the value the path at src[2] leads to from the target
// (the target itself without a path); false when a step finds nothing.
bool resolve_path(SQVM *src, SQVM *dst)
{
  SQObjectType pathType = sq_gettop(src) >= 2 ? sq_gettype(src, 2) : OT_NULL;
  if (pathType == OT_STRING)
    return path_step(src, 2, dst);
  if (pathType != OT_ARRAY)
    return true;
  if (SQ_FAILED(sq_reservestack(src, 4)))
    return false;
  SQInteger top = sq_gettop(src);
  sq_push(src, 2);
  sq_pushnull(src);
  bool found = true;
  while (found && SQ_SUCCEEDED(sq_next(src, -2)))
  {
    found = path_step(src, -1, dst);
    sq_pop(src, 2);
  }
  sq_settop(src, top);
  return found;
}

SQInteger answer_null(SQVM *src, SQVM *dst, SQInteger dstTop)
{
  sq_settop(dst, dstTop);
  sq_pushnull(src);
  return 1;
}

SQInteger raise_in(SQVM *src, SQVM *dst, SQInteger dstTop, const char *text)
{
  sq_settop(dst, dstTop);
  return sq_throwerror(src, text);
}
} // namespace

SQInteger call_function_in_other_vm(SQVM *src, SQVM *dst, const HSQOBJECT &target)
{
  const SQInteger dstTop = sq_gettop(dst);
  // The target and `this`; each path step and copy reserves its own.
  if (SQ_FAILED(sq_reservestack(dst, 2)))
    return sq_throwerror(src, "Failed to call function in another VM");
  sq_pushobject(dst, target);
  if (!resolve_path(src, dst) || sq_gettype(dst, -1) != OT_CLOSURE)
    return answer_null(src, dst, dstTop);
  if (sq_gettop(dst) >= 2)
    sq_push(dst, -2);
  else
    sq_pushnull(dst);

  MemString error;
  const SQInteger srcTop = sq_gettop(src);
  const SQInteger argCount = srcTop > 2 ? srcTop - 2 : 0;
  for (SQInteger a = 3; a <= srcTop; ++a)
    if (!copy_value_between_vms_rec(src, a, dst, 0, &error))
      return raise_in(src, dst, dstTop, error.str());
  if (SQ_FAILED(sq_call(dst, argCount + 1, SQBool(1), SQBool(1))))
    return raise_in(src, dst, dstTop, "Failed to call function in another VM");
  if (!copy_value_between_vms_rec(dst, -1, src, 0, &error))
  {
    sq_settop(src, srcTop);
    return raise_in(src, dst, dstTop, error.str());
  }
  sq_settop(dst, dstTop);
  return 1;
}
