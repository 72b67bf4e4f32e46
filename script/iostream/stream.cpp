// The script base class "stream": every stream method works through the
// SQStream of `this`, so blobs, files and any native stream class derived
// from "stream" share one set of methods (writeobject and readobject move
// whole values through serializeWriter.cpp and serializeReader.cpp). Also the registration machinery
// the blob and file classes are declared with.
#include "streamInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/closure.h>
#include <nuvel/sqstdBlob.h>
#include <nuvel/string.h>

#include <cstdint>
#include <cstring>

using namespace sqstd_streams;

namespace
{
// Bytes of a numeric format, 0 for an unknown one.
SQInteger format_size(SQInteger format)
{
  // Zero doubles as the "invalid format" signal for readn and writen. No size may exceed 8, the
  // length of their local buffers. A new format letter also needs a case in push_format_value and
  // format_value, which have no default: without one, readn would return 1 with nothing pushed.
  switch (format)
  {
    case 'b':
    case 'c': return 1;
    case 's':
    case 'w': return 2;
    case 'i':
    case 'f': return 4;
    case 'l':
    case 'd': return 8;
    default: return 0;
  }
}

// Copies through memcpy because the byte buffer need not be aligned for T. The bytes are taken in
// the machine's own order, matching what store writes.
template <class T> T load(const unsigned char *bytes)
{
  T value;
  memcpy(&value, bytes, sizeof(T));
  return value;
}

// The type given to load decides the sign: the single byte 0xFF is pushed as 255 for 'b' and as -1
// for 'c'. Expects a format that format_size accepted.
void push_format_value(SQVM *v, SQInteger format, const unsigned char *bytes)
{
  switch (format)
  {
    case 'b': sq_pushinteger(v, load<uint8_t>(bytes)); break;
    case 'c': sq_pushinteger(v, load<int8_t>(bytes)); break;
    case 's': sq_pushinteger(v, load<int16_t>(bytes)); break;
    case 'w': sq_pushinteger(v, load<uint16_t>(bytes)); break;
    case 'i': sq_pushinteger(v, load<int32_t>(bytes)); break;
    case 'l': sq_pushinteger(v, load<int64_t>(bytes)); break;
    case 'f': sq_pushfloat(v, load<float>(bytes)); break;
    case 'd': sq_pushfloat(v, SQFloat(load<double>(bytes))); break;
  }
}

template <class T> void store(unsigned char *bytes, T value) { memcpy(bytes, &value, sizeof(T)); }

// The value at idx in the format's bytes.
void format_value(SQVM *v, SQInteger idx, SQInteger format, unsigned char *bytes)
{
  SQInteger i = 0;
  SQFloat f = 0;
  // Only the variable that suits the format is filled; the other stays 0 and is not used by the
  // cases below.
  if (format == 'f' || format == 'd')
    sq_getfloat(v, idx, &f);
  else
    sq_getinteger(v, idx, &i);
  // Narrowing an unsigned value keeps its low bits, so out-of-range numbers wrap instead of
  // failing: 300 written as 'b' becomes 44, and -1 written as 'w' becomes 65535. Signed and
  // unsigned formats of one size can therefore share a case.
  auto u = SQUnsignedInteger(i);
  switch (format)
  {
    case 'b':
    case 'c': store(bytes, uint8_t(u)); break;
    case 's':
    case 'w': store(bytes, uint16_t(u)); break;
    case 'i': store(bytes, uint32_t(u)); break;
    case 'l': store(bytes, i); break;
    case 'f': store(bytes, float(f)); break;
    case 'd': store(bytes, double(f)); break;
  }
}

SQInteger stream_readblob(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  SQInteger size = int_arg(v, 2);
  if (size < 0)
    return sq_throwerror(v, "invalid size");
  SQInteger len = s->Len();
  if (len < 0)
    return sq_throwerror(v, "io error");
  // Capping at the stream's length keeps a huge size argument from allocating a huge blob. The cap
  // ignores the position: with size 100, length 40 and position 30, the blob starts with 40 bytes,
  // Read delivers 10, and the blob is shrunk to 10 below.
  SQInteger want = size < len ? size : len;
  auto *data = static_cast<unsigned char *>(sqstd_createblob(v, want));
  if (!data)
    return sq_throwerror(v, "cannot create blob");
  SQInteger got = want > 0 ? s->Read(data, want) : 0;
  // A size of 0 also ends here, since nothing is read then. The blob made above is popped before
  // the error is raised.
  if (got <= 0)
  {
    sq_poptop(v);
    return sq_throwerror(v, "no data left to read");
  }
  if (got < want)
  {
    SQUserPointer p = nullptr;
    sq_getinstanceup(v, -1, &p, SQSTD_BLOB_TYPE_TAG());
    // The instance's user pointer is stored as an SQStream pointer, so it is cast back to that
    // type first and only then down to SQBlob.
    static_cast<SQBlob *>(static_cast<SQStream *>(p))->Resize(got);
  }
  return 1;
}

SQInteger stream_readn(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  SQInteger format = int_arg(v, 2);
  SQInteger n = format_size(format);
  if (!n)
    return sq_throwerror(v, "invalid format");
  unsigned char bytes[8];
  // A short read is an error, so a value is never built from partly filled bytes.
  if (s->Read(bytes, n) != n)
    return sq_throwerror(v, "io error");
  push_format_value(v, format, bytes);
  return 1;
}

SQInteger stream_writeblob(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  SQUserPointer data = nullptr;
  if (sqstd_getblob(v, 2, &data) < 0)
    return sq_throwerror(v, "invalid parameter");
  SQInteger size = sqstd_getblobsize(v, 2);
  // An empty blob skips Write and returns 0; otherwise anything less than the full size counts as
  // failure.
  if (size > 0 && s->Write(data, size) != size)
    return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

SQInteger stream_writestring(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  const SQChar *str = nullptr;
  SQInteger len = 0;
  if (sq_getstringandsize(v, 2, &str, &len) < 0)
    return sq_throwerror(v, "invalid parameter");
  // Only the characters go out, with no length and no terminator, so whoever reads them back must
  // know the length.
  if (len > 0 && s->Write(str, len) != len)
    return sq_throwerror(v, "io error");
  sq_pushinteger(v, len);
  return 1;
}

SQInteger stream_writen(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  // The value is argument 2 and the format argument 3, whereas readn takes its format as argument
  // 2.
  SQInteger format = int_arg(v, 3);
  SQInteger n = format_size(format);
  if (!n)
    return sq_throwerror(v, "invalid format");
  unsigned char bytes[8];
  format_value(v, 2, format, bytes);
  if (s->Write(bytes, n) != n)
    return sq_throwerror(v, "io error");
  return 0;
}

SQInteger stream_seek(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  SQInteger offset = int_arg(v, 2);
  SQInteger origin = SQ_SEEK_SET;
  if (sq_gettop(v) > 2)
  {
    // Without a third argument the offset counts from the beginning. An unknown letter is refused
    // before the stream is touched.
    switch (int_arg(v, 3))
    {
      case 'b': origin = SQ_SEEK_SET; break;
      case 'c': origin = SQ_SEEK_CUR; break;
      case 'e': origin = SQ_SEEK_END; break;
      default: return sq_throwerror(v, "invalid origin");
    }
  }
  sq_pushinteger(v, s->Seek(offset, origin));
  return 1;
}

SQInteger stream_tell(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  sq_pushinteger(v, s->Tell());
  return 1;
}

SQInteger stream_len(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  // Passed on unchanged, including a negative length, which readblob treats as an error.
  sq_pushinteger(v, s->Len());
  return 1;
}

SQInteger stream_eos(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  if (s->EOS())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger stream_flush(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  // Flush reports success as 0, which is turned into 1 for the script; any other result becomes
  // null.
  if (s->Flush() == 0)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

// The classes argument of writeobject and readobject; null when absent.
HSQOBJECT classes_arg(SQVM *v, SQInteger idx)
{
  // Null is enough for values without instances: the writer and the reader consult the classes
  // only when they meet an instance, and fail there if none were given.
  HSQOBJECT classes{OT_NULL, 0, {}};
  if (sq_gettop(v) >= idx)
    sq_getstackobj(v, idx, &classes);
  return classes;
}

SQInteger stream_writeobject(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  HSQOBJECT obj;
  sq_getstackobj(v, 2, &obj);
  // The serializer has already raised its error, so only the status is passed on. Bytes of a
  // record that fails partway can remain in the stream, because the writer empties its buffer even
  // on failure.
  return SQ_FAILED(sqstd_serialize_object(v, s, obj, classes_arg(v, 3))) ? SQ_ERROR : 0;
}

SQInteger stream_readobject(SQVM *v)
{
  SQStream *s = sqstd_getstream(v, 1);
  if (!s)
    return SQ_ERROR;
  // On success the reader leaves exactly the value above the arguments, which is the one result
  // returned here.
  return SQ_FAILED(sqstd_deserialize_object(v, s, classes_arg(v, 2))) ? SQ_ERROR : 1;
}

SQInteger stream_cloned(SQVM *v) { return sq_throwerror(v, "this object cannot be cloned"); }

// The declaration strings give each method its name and argument order, which must agree with the
// stack indexes the functions read, `this` being 1. The row of nulls ends the loop in
// add_declared_functions.
const SQDeclaredFunction g_stream_methods[] = {
  {stream_readblob, "instance.readblob(size: int): instance", "Reads up to size bytes and returns them as a blob"},
  {stream_readn, "instance.readn(format: int): number", "Reads a value of the given numeric format and returns it"},
  {stream_writeblob, "instance.writeblob(blob: instance): int",
    "Writes the given blob and returns the number of bytes written"},
  {stream_writestring, "instance.writestring(str: string): int",
    "Writes the string and returns the number of characters written"},
  {stream_writen, "instance.writen(value: number, format: int)", "Writes a numeric value in the given format"},
  {stream_seek, "instance.seek(offset: int, [origin: int]): int",
    "Seeks to the given offset; origin is 'b' (begin), 'c' (current) or 'e' (end)"},
  {stream_tell, "instance.tell(): int", "Returns the current stream position"},
  {stream_len, "instance.len(): int", "Returns the stream length"},
  {stream_eos, "instance.eos(): int|null", "Returns non-null if the stream is at end-of-stream"},
  {stream_flush, "instance.flush(): int|null", "Flushes the stream and returns non-null on success"},
  {stream_writeobject, "instance.writeobject(obj, [classes: table|null])", "Serializes the object to the stream"},
  {stream_readobject, "instance.readobject([classes: table|null]): any", "Deserializes an object from the stream"},
  {stream_cloned, "instance._cloned(other)", "Stream cloning is not supported"},
  {nullptr, nullptr, nullptr},
};

// Closure checks of a declared method: `this` is the method's own to check
// (with its own messages), and `_get` must see keys it does not serve so it
// can report them as missing members.
void widen_checks(SQVM *v, SQInteger idx)
{
  HSQOBJECT o;
  if (sq_getstackobj(v, idx, &o) < 0 || o.tag != OT_NATIVECLOSURE)
    return;
  SQNativeClosure *nc = o.val.pNativeClosure;
  // A mask of -1 accepts any type, so a wrong `this` gets as far as sqstd_getstream and its
  // "invalid type tag" message.
  if (nc->typeCheck.size() > 0)
    nc->typeCheck[0] = -1;
  if (nc->typeCheck.size() > 1 && nc->name.tag == OT_STRING && strcmp(nc->name.val.pString->Chars(), "_get") == 0)
    nc->typeCheck[1] = -1;
}

// Stores the class at the top in the registry under key (the class stays).
void register_class(SQVM *v, const SQChar *key)
{
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  // With registry and key pushed, the class is at -3. Its copy is used up by sq_newslot, and the
  // final pop removes the registry.
  sq_push(v, -3);
  sq_newslot(v, -3, false);
  sq_poptop(v);
}

// Drops whatever a registration step left above top. It adds no message of its own.
SQRESULT fail(SQVM *v, SQInteger top)
{
  sq_settop(v, top);
  return SQ_ERROR;
}
} // namespace

namespace sqstd_streams
{
bool attach_stream(SQVM *v, SQInteger idx, SQStream *s, SQReleaseHook hook)
{
  SQUserPointer old = nullptr;
  if (sq_gettype(v, idx) != OT_INSTANCE || sq_getinstanceup(v, idx, &old, nullptr) < 0)
    return false;
  // The old stream is released through its own hook before the pointer is replaced, since
  // afterwards nothing here could reach it. This covers a constructor run twice on one instance.
  if (SQReleaseHook previous = sq_getreleasehook(v, idx); previous && old)
    previous(v, old, 0);
  sq_setinstanceup(v, idx, s);
  sq_setreleasehook(v, idx, hook);
  return true;
}

bool is_tagged_instance(SQVM *v, SQInteger idx, SQUserPointer tag)
{
  HSQOBJECT o;
  SQUserPointer p = nullptr;
  // Looks at the tag alone, so it is also true for an instance with no stream attached yet;
  // sqstd_getstream checks the pointer separately.
  return sq_getstackobj(v, idx, &o) == SQ_OK && sq_obj_getinstanceup(&o, &p, tag) == SQ_OK;
}

bool push_registered_class(SQVM *v, const SQChar *key)
{
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  // A successful sq_rawget replaces the key with the value, leaving registry and value; a failed
  // one leaves only the registry. Hence one pop here and two below. On success only the class
  // remains.
  if (sq_rawget(v, -2) < 0)
  {
    sq_poptop(v);
    return false;
  }
  if (sq_gettype(v, -1) != OT_CLASS)
  {
    sq_pop(v, 2);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

SQRESULT add_declared_functions(SQVM *v, const SQDeclaredFunction *table, bool methods)
{
  // The target must be at the top of the stack on entry, and is there again on return. A null
  // table adds nothing.
  for (const SQDeclaredFunction *e = table; e && e->func; e++)
  {
    // Made in a scratch table first so the closure can be adjusted before
    // it joins the target (a class files metamethods apart).
    sq_newtable(v);
    if (sq_new_closure_slot_from_decl(v, e->func, 0, e->decl, e->doc) < 0)
    {
      sq_poptop(v);
      return SQ_ERROR;
    }
    // The null starts an iteration over the scratch table, whose single entry yields the name and
    // the closure.
    sq_pushnull(v);
    if (sq_next(v, -2) < 0)
    {
      sq_pop(v, 2);
      return SQ_ERROR;
    }
    if (methods)
      widen_checks(v, -1);
    // The stack is now target, scratch table, iterator, name, closure, so the target is at -5.
    // Success uses up name and closure, leaving two slots to pop; failure leaves all four.
    SQRESULT r = sq_newslot(v, -5, false);
    sq_pop(v, r < 0 ? 4 : 2);
    if (r < 0)
      return SQ_ERROR;
  }
  return SQ_OK;
}
} // namespace sqstd_streams

// Returns null with the error already raised, so callers just return SQ_ERROR. Derived classes get
// a type tag of their own in sqstd_declare_stream, so this relies on the lookup also accepting a
// base class's tag.
SQStream *sqstd_getstream(SQVM *v, SQInteger idx)
{
  SQUserPointer p = nullptr;
  if (!is_tagged_instance(v, idx, SQSTD_STREAM_TYPE_TAG()))
  {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  sq_getinstanceup(v, idx, &p, SQSTD_STREAM_TYPE_TAG());
  auto *s = static_cast<SQStream *>(p);
  if (!s || !s->IsValid())
  {
    sq_throwerror(v, "the stream is invalid");
    return nullptr;
  }
  return s;
}

SQRESULT sqstd_register_streamlib(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  if (top < 1 || sq_gettype(v, -1) != OT_TABLE)
    return sq_throwerror(v, "table expected");
  // A repeated call ends here and leaves the given table unchanged, so each VM keeps one stream
  // class that all derived classes share.
  if (push_registered_class(v, SQSTD_STREAM_REG_KEY))
  {
    sq_settop(v, top);
    return SQ_OK;
  }
  if (sq_newclass(v, false) < 0)
    return fail(v, top);
  sq_settypetag(v, -1, SQSTD_STREAM_TYPE_TAG());
  if (add_declared_functions(v, g_stream_methods, true) < 0)
    return fail(v, top);
  register_class(v, SQSTD_STREAM_REG_KEY);
  sq_pushstring(v, "stream", -1);
  sq_push(v, -2);
  // The absolute index top still names the caller's table, however much has been pushed above it.
  if (sq_newslot(v, top, false) < 0)
    return fail(v, top);
  sq_settop(v, top);
  return SQ_OK;
}

SQRESULT sqstd_declare_stream(SQVM *v, const SQChar *name, SQUserPointer typetag, const SQChar *reg_key,
                              const SQDeclaredFunction *methods, const SQDeclaredFunction *globals)
{
  SQInteger top = sq_gettop(v);
  if (top < 1 || sq_gettype(v, -1) != OT_TABLE)
    return sq_throwerror(v, "table expected");
  // The base class has to exist and be on the stack before sq_newclass, which takes it from there.
  // Declaring the first derived class thus also adds "stream" to the table.
  if (sqstd_register_streamlib(v) < 0 || !push_registered_class(v, SQSTD_STREAM_REG_KEY))
    return fail(v, top);
  if (sq_newclass(v, true) < 0)
    return fail(v, top);
  sq_settypetag(v, -1, typetag);
  if (add_declared_functions(v, methods, true) < 0)
    return fail(v, top);
  register_class(v, reg_key);
  // add_declared_functions works on the top of the stack, so the caller's table is pushed again
  // above the new class to receive the globals, then popped to bring the class back to the top.
  sq_push(v, top);
  if (add_declared_functions(v, globals, false) < 0)
    return fail(v, top);
  sq_poptop(v);
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  if (sq_newslot(v, top, false) < 0)
    return fail(v, top);
  sq_settop(v, top);
  return SQ_OK;
}
