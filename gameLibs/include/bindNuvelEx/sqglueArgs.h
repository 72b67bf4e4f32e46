#pragma once
// Argument checks and readers of the script binding layer. A check looks at
// the value in a stack slot and, when it is refused, raises
// "Wrong argument type, expected '<what>', got '<typeof text>'" (the typeof
// text honours _typeof, so an instance of a bound class names its class;
// "unknown" when it cannot be had); the calling native then returns -1.
// Every message is cut at 127 characters.
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <string>

namespace Sqglue
{

// The longest message the layer raises, plus its terminating zero.
inline constexpr size_t ERROR_TEXT_SIZE = 128;

// Raises the wrong-argument error for the value at idx; answers false.
bool RaiseArgTypeError(SQVM *vm, SQInteger idx, const char *expected);

// A string only (no conversion).
bool CheckStringArg(SQVM *vm, SQInteger idx);
// An integer or a float ("integer").
bool CheckIntegerArg(SQVM *vm, SQInteger idx);
// An integer or a float ("float").
bool CheckFloatArg(SQVM *vm, SQInteger idx);
// An array or null ("array").
bool CheckArrayArg(SQVM *vm, SQInteger idx);
// A closure, native closure, class or null ("closure").
bool CheckClosureArg(SQVM *vm, SQInteger idx);

// "wrong type (<expected> expected, got <typeof text>)", not raised: the
// caller raises it with sq_throwerror.
std::string FormatTypeError(SQVM *vm, SQInteger idx, const char *expected);

// Numbers as the pair readers take them: an integer unchanged (an int keeps
// its low 32 bits), a float truncated toward zero (clamped at the ends, NaN
// 0), a bool as 0 or 1; for a float, an integer converted. Anything else
// reads as 0.
int64_t ReadInt64Arg(SQVM *vm, SQInteger idx);
int ReadIntArg(SQVM *vm, SQInteger idx);
double ReadFloatArg(SQVM *vm, SQInteger idx);

// An option of a request table at `table`: `raw` reads the table alone,
// otherwise through its delegates. A truth value takes the truth of
// whatever the key holds; a string option only a string (anything else
// counts as absent). The stack is left as it was.
bool ReadTruthKey(SQVM *vm, SQInteger table, const char *key, bool fallback, bool raw);
std::string ReadStringKey(SQVM *vm, SQInteger table, const char *key, const char *fallback, bool raw);

// One element of a held array read as a script's index would read it, with
// the conversions of ReadFloatArg / ReadIntArg (a missing element reads as
// 0). The stack is left as it was.
float GetElementFloat(const Object &array, SQInteger index);
int32_t GetElementInt32(const Object &array, SQInteger index);

// The tostring text of the value at idx, copied.
struct StringValueArg
{
  StringValueArg(SQVM *vm, SQInteger idx);
  std::string value;
};

// Pairs read from idx and idx + 1: the string (held, never copied) first.
struct StringIntArgs
{
  StringIntArgs(SQVM *vm, SQInteger idx) : str(vm, idx), value(ReadIntArg(vm, idx + 1)) {}
  StringArg str;
  int value;
};

struct StringInt64Args
{
  StringInt64Args(SQVM *vm, SQInteger idx) : str(vm, idx), value(ReadInt64Arg(vm, idx + 1)) {}
  StringArg str;
  int64_t value;
};

struct StringFloatArgs
{
  StringFloatArgs(SQVM *vm, SQInteger idx) : str(vm, idx), value(ReadFloatArg(vm, idx + 1)) {}
  StringArg str;
  double value;
};

struct TwoIntArgs
{
  TwoIntArgs(SQVM *vm, SQInteger idx) : first(ReadIntArg(vm, idx)), second(ReadIntArg(vm, idx + 1)) {}
  int first;
  int second;
};

} // namespace Sqglue
