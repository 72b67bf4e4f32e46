#pragma once
// One fuzz input read as an object record from a blob, first with a
// classes table naming one script class (whose state is any value) and
// then with null. Each read must leave exactly one value on the stack and
// either succeed or fail with one of the reader's own messages; a value
// read must write back as a record that reads again. Shared by the
// libFuzzer target and the test that replays its seed corpus.
#include <nuvel/nuvel.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdStream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

// Registers the blob library into the root table and makes the classes
// table {Keep = Keep} into `classes` (a held reference, sq_release it
// before closing v). False when that fails.
inline bool fuzz_deserialize_setup(SQVM *v, HSQOBJECT &classes)
{
  static const char src[] = "class Keep {\n"
                            "  state = null\n"
                            "  function __getstate() { return this.state }\n"
                            "  function __setstate(s) { this.state = s }\n"
                            "}\n"
                            "return {Keep = Keep}\n";
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  bool ok = SQ_SUCCEEDED(sqstd_register_bloblib(v));
  sq_settop(v, top);
  ok = ok && SQ_SUCCEEDED(sq_compilebuffer(v, src, SQInteger(sizeof(src) - 1), "fuzz.nut", false, nullptr));
  if (ok)
  {
    sq_pushroottable(v);
    ok = SQ_SUCCEEDED(sq_call(v, 1, true, false)) && sq_gettype(v, -1) == OT_TABLE;
    if (ok)
    {
      sq_getstackobj(v, -1, &classes);
      sq_addref(v, &classes);
    }
  }
  sq_settop(v, top);
  return ok;
}

// The stream of a new blob holding the bytes, pushed; null when it cannot be made.
inline SQStream *fuzz_deserialize_blob(SQVM *v, const void *data, size_t size)
{
  void *buf = sqstd_createblob(v, SQInteger(size));
  if (!buf)
    return nullptr;
  if (size)
    memcpy(buf, data, size);
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, -1, &p, SQSTD_BLOB_TYPE_TAG())))
    return nullptr;
  return static_cast<SQStream *>(p);
}

// Reads one record; 1 read, 0 failed with a known message, -1 an invariant broke.
inline int fuzz_deserialize_read(SQVM *v, SQStream *s, const HSQOBJECT &classes)
{
  static const char *const messages[] = {
    "Unexpected end of data during deserialization",
    "Invalid start marker during deserialization",
    "Invalid end marker during deserialization",
    "Unsupported object type during deserialization",
    "Invalid integer type during deserialization",
    "Invalid float type during deserialization",
    "String too large during deserialization",
    "String index out of bounds during deserialization",
    "Invalid string type during deserialization",
    "Array too large during deserialization",
    "Invalid array type during deserialization",
    "Table too large during deserialization",
    "Invalid table type during deserialization",
    "Instance found during deserialization, but available classes not set or not a table",
    "Class not found in available classes during deserialization",
    "Class index out of bounds during deserialization",
    "Maximum deserialization depth exceeded",
  };
  const SQInteger top = sq_gettop(v);
  const SQRESULT r = sqstd_deserialize_object(v, s, classes);
  if (sq_gettop(v) != top + 1)
    return -1;
  if (SQ_SUCCEEDED(r))
    return 1;
  sq_getlasterror(v);
  const SQChar *err = nullptr;
  const bool known = SQ_SUCCEEDED(sq_getstring(v, -1, &err)) &&
                     std::find_if(std::begin(messages), std::end(messages),
                                  [&](const char *m) { return strcmp(m, err) == 0; }) != std::end(messages);
  sq_poptop(v);
  return known ? 0 : -1;
}

// False when an invariant broke.
inline bool fuzz_deserialize_input(SQVM *v, const HSQOBJECT &classes, const uint8_t *data, size_t size)
{
  const SQInteger top = sq_gettop(v);
  const HSQOBJECT none{OT_NULL, 0, {}};
  bool ok = true;
  for (const HSQOBJECT *cls : {&classes, &none})
  {
    SQStream *s = fuzz_deserialize_blob(v, data, size);
    const int read = s ? fuzz_deserialize_read(v, s, *cls) : -1;
    ok = read >= 0;
    if (read == 1)
    {
      // The value read goes back into a record that reads again.
      HSQOBJECT value;
      sq_getstackobj(v, -1, &value);
      SQStream *out = fuzz_deserialize_blob(v, nullptr, 0);
      ok = out && SQ_SUCCEEDED(sqstd_serialize_object(v, out, value, *cls)) && out->Seek(0, SQ_SEEK_SET) == 0 &&
           fuzz_deserialize_read(v, out, *cls) == 1;
    }
    sq_settop(v, top);
    if (!ok)
      break;
  }
  return ok;
}
