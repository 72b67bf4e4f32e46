// Argument checks, the two error texts of the binding layer and the number
// readers.
#include <bindNuvelEx/sqglueArgs.h>

#include <nuvel/numConvert.h>

#include <cstdio>

namespace Sqglue
{

namespace
{
// Formats "<fmt with expected and the typeof text>" into a message buffer.
// The typeof text lives on the stack, so the stack is put back only after
// the message is made.
void format_with_typeof(SQVM *vm, SQInteger idx, const char *fmt, const char *expected,
                        char (&out)[ERROR_TEXT_SIZE])
{
  SQInteger top = sq_gettop(vm);
  // Stays in the message when typeof fails or its result can't be read as a string, so the error
  // is still raised with some text.
  const SQChar *got = "unknown";
  if (SQ_SUCCEEDED(sq_typeof(vm, idx)))
  {
    const SQChar *text = nullptr;
    if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
      got = text;
  }
  // snprintf cuts a long class name at the buffer's end.
  std::snprintf(out, sizeof out, fmt, expected, got);
  sq_settop(vm, top);
}

// Booleans are not numbers here: the argument checks refuse them, although ReadInt64Arg reads one
// as 1 or 0.
bool type_is_number(SQObjectType t) { return t == OT_INTEGER || t == OT_FLOAT; }
} // namespace

// The result is always false, so a check can end in `|| RaiseArgTypeError(...)` and both raise the
// error and report failure.
bool RaiseArgTypeError(SQVM *vm, SQInteger idx, const char *expected)
{
  char msg[ERROR_TEXT_SIZE];
  format_with_typeof(vm, idx, "Wrong argument type, expected '%s', got '%s'", expected, msg);
  sq_throwerror(vm, msg);
  return false;
}

bool CheckStringArg(SQVM *vm, SQInteger idx)
{
  return sq_gettype(vm, idx) == OT_STRING || RaiseArgTypeError(vm, idx, "string");
}

// A float passes too; ReadInt64Arg and ReadIntArg convert it when the value is read.
bool CheckIntegerArg(SQVM *vm, SQInteger idx)
{
  return type_is_number(sq_gettype(vm, idx)) || RaiseArgTypeError(vm, idx, "integer");
}

bool CheckFloatArg(SQVM *vm, SQInteger idx)
{
  return type_is_number(sq_gettype(vm, idx)) || RaiseArgTypeError(vm, idx, "float");
}

bool CheckArrayArg(SQVM *vm, SQInteger idx)
{
  // Null passes as well as an array, so code after this check must still be ready for null.
  SQObjectType t = sq_gettype(vm, idx);
  return t == OT_ARRAY || t == OT_NULL || RaiseArgTypeError(vm, idx, "array");
}

bool CheckClosureArg(SQVM *vm, SQInteger idx)
{
  // A class is accepted beside both kinds of closure, and null passes too.
  SQObjectType t = sq_gettype(vm, idx);
  return t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_CLASS || t == OT_NULL ||
         RaiseArgTypeError(vm, idx, "closure");
}

// Only builds the text and raises nothing: the caller throws it, as raise_this_type_error does.
std::string FormatTypeError(SQVM *vm, SQInteger idx, const char *expected)
{
  char msg[ERROR_TEXT_SIZE];
  format_with_typeof(vm, idx, "wrong type (%s expected, got %s)", expected, msg);
  return msg;
}

int64_t ReadInt64Arg(SQVM *vm, SQInteger idx)
{
  switch (sq_gettype(vm, idx))
  {
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      return i;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      return sq_float_to_int64(f);
    }
    case OT_BOOL:
    {
      SQUnsignedInteger b = 0;
      sq_getbool(vm, idx, &b);
      return b ? 1 : 0;
    }
    // Null, strings and other types read as 0 with no error, so a caller that must tell them from
    // a real 0 has to check the type first.
    default: return 0;
  }
}

int ReadIntArg(SQVM *vm, SQInteger idx)
{
  // A float goes straight to 32 bits; by way of ReadInt64Arg it would be cut to its low bits
  // below.
  if (sq_gettype(vm, idx) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, idx, &f);
    return sq_float_to_int32(f);
  }
  // Keeps the low 32 bits, so a large integer wraps instead of being clamped: 4294967297 gives 1.
  return int(uint32_t(uint64_t(ReadInt64Arg(vm, idx))));
}

double ReadFloatArg(SQVM *vm, SQInteger idx)
{
  if (sq_gettype(vm, idx) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, idx, &f);
    return f;
  }
  // Integers and booleans come this way; integers beyond 2^53 may be rounded.
  return double(ReadInt64Arg(vm, idx));
}

namespace
{
// On success the value is left on the stack and the caller pops it; on failure the callers pop
// nothing.
bool push_key(SQVM *vm, SQInteger table, const char *key, bool raw)
{
  // The index is made absolute before the key is pushed, since the push would shift it: with a top
  // of 5, -1 becomes 5, while afterwards -1 would mean the key.
  if (table < 0)
    table = sq_gettop(vm) + table + 1;
  sq_pushstring(vm, key, -1);
  return SQ_SUCCEEDED(raw ? sq_rawget(vm, table) : sq_get(vm, table));
}
} // namespace

bool ReadTruthKey(SQVM *vm, SQInteger table, const char *key, bool fallback, bool raw)
{
  if (!push_key(vm, table, key, raw))
    return fallback;
  // The fallback is for a failed lookup only: a key that holds null gives false, even if the
  // fallback is true.
  SQUnsignedInteger b = 0;
  sq_tobool(vm, -1, &b);
  sq_poptop(vm);
  return b != 0;
}

std::string ReadStringKey(SQVM *vm, SQInteger table, const char *key, const char *fallback, bool raw)
{
  if (!push_key(vm, table, key, raw))
    return fallback;
  // A value that is not a string also gives the fallback, which must not be a null pointer.
  std::string value = fallback;
  const SQChar *s = nullptr;
  SQInteger n = 0;
  if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &n)))
    value.assign(s, size_t(n));
  sq_poptop(vm);
  return value;
}

namespace
{
// Pushes array[index] (as the script's get does) and reads it; 0 when the
// element is missing.
template <class R, class Read>
R read_element(const Object &array, SQInteger index, Read &&read)
{
  SQVM *vm = array.GetVM();
  SQInteger top = sq_gettop(vm);
  array.Push();
  sq_pushinteger(vm, index);
  // The element is converted to R while it is still on the stack; the settop below then clears up
  // after both outcomes.
  R out = SQ_SUCCEEDED(sq_get(vm, -2)) ? R(read(vm, -1)) : R(0);
  sq_settop(vm, top);
  return out;
}
} // namespace

float GetElementFloat(const Object &array, SQInteger index)
{
  return read_element<float>(array, index, ReadFloatArg);
}

int32_t GetElementInt32(const Object &array, SQInteger index)
{
  return read_element<int32_t>(array, index, ReadIntArg);
}

StringValueArg::StringValueArg(SQVM *vm, SQInteger idx)
{
  // The temporary StringArg lives to the end of this statement, so its view is still good while
  // value is assigned.
  value = StringArg(vm, idx).View();
}

} // namespace Sqglue
