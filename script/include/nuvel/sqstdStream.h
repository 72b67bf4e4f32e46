#pragma once
// The script stream interface and the script base class "stream" that gives
// every stream (blob, file, ...) its reading, writing and seeking methods.
// Numeric formats move in little-endian byte order, the order of every
// platform served.
#include <nuvel/object.h>
#include <nuvel/sqTypes.h>

#include <cstdint>

// Origins of SQStream::Seek.
inline constexpr SQInteger SQ_SEEK_CUR = 0;
inline constexpr SQInteger SQ_SEEK_END = 1;
inline constexpr SQInteger SQ_SEEK_SET = 2;

// A byte stream behind a script instance. Objects live in blocks of the VM
// allocator and are destroyed by the release hook of their instance, never
// by operator delete.
class SQStream
{
public:
  virtual ~SQStream() = default;
  // Bytes read (0 when nothing is left).
  virtual SQInteger Read(void *buffer, SQInteger size) = 0;
  // Bytes written.
  virtual SQInteger Write(const void *buffer, SQInteger size) = 0;
  // 0 on success.
  virtual SQInteger Flush() = 0;
  virtual SQInteger Tell() = 0;
  // Negative when the length cannot be told.
  virtual SQInteger Len() = 0;
  // 0 on success, -1 (position unchanged) on failure.
  virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

// Class type tags; a class derived from a tagged class passes its check.
inline SQUserPointer sqstd_tag(std::uintptr_t t) { return reinterpret_cast<SQUserPointer>(t); }
inline SQUserPointer SQSTD_STREAM_TYPE_TAG() { return sqstd_tag(0x80000000u); }
inline SQUserPointer SQSTD_FILE_TYPE_TAG() { return sqstd_tag(0x80000001u); }
inline SQUserPointer SQSTD_BLOB_TYPE_TAG() { return sqstd_tag(0x80000002u); }

// Registry keys of the classes, one class of each per script system.
inline constexpr const SQChar *SQSTD_STREAM_REG_KEY = "std_stream";
inline constexpr const SQChar *SQSTD_BLOB_REG_KEY = "std_blob";
inline constexpr const SQChar *SQSTD_FILE_REG_KEY = "std_file";

// One function registered from its declaration text (sq_new_closure_slot_from_decl);
// a table of them ends with an entry whose func is null.
struct SQDeclaredFunction
{
  SQFUNCTION func;
  const SQChar *decl;
  const SQChar *doc;
};

// Makes the "stream" class when the registry has none yet, stores it there
// and adds it to the table at the top as "stream". 0, or -1.
SQRESULT sqstd_register_streamlib(SQVM *v);

// A class derived from "stream" with the type tag and methods, stored in the
// registry under reg_key and added to the table at the top as name, with the
// globals added to that table too. Every method checks `this` itself (its
// declared object type is not enforced by the call), and a `_get` sees every
// key so that a key it does not serve reads as a missing member. 0, or -1
// with the stack restored ("table expected" when the top is no table).
SQRESULT sqstd_declare_stream(SQVM *v, const SQChar *name, SQUserPointer typetag, const SQChar *reg_key,
                              const SQDeclaredFunction *methods, const SQDeclaredFunction *globals);

// The stream of the instance at idx (any class carrying the stream tag), or
// null with "invalid type tag" or "the stream is invalid" raised.
SQStream *sqstd_getstream(SQVM *v, SQInteger idx);

// Writes the value as one object record to the stream: null, booleans,
// numbers, strings, arrays, tables and instances of the classes named in
// `classes` (null or a table of class name -> class), an instance as its
// class name and the state its __getstate gives. 0 with nothing pushed or
// popped; -1 with the error raised, the bytes written so far left in the
// stream.
SQRESULT sqstd_serialize_object(SQVM *v, SQStream *stream, HSQOBJECT value, HSQOBJECT classes);

// Reads one object record from the stream, making each instance from the
// class `classes` names and handing it its state through __setstate. 0
// with the value pushed; -1 with the error raised and a null pushed, so
// the top is one above its height at the call either way.
SQRESULT sqstd_deserialize_object(SQVM *v, SQStream *stream, HSQOBJECT classes);
