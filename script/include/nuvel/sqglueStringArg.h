#pragma once
// Sqglue::StringArg: the text of a script value as native code reads an
// argument. The value is converted with tostring (so any value is taken, an
// instance through its _tostring) and the converted string is kept alive by
// a native reference: the characters are never copied and stay valid while
// the holder lives, even after the stack slot it came from is gone. A failed
// conversion is no error: the holder reads as an empty text.
#include <nuvel/nuvel.h>

#include <string_view>

namespace Sqglue
{

class StringArg
{
public:
  StringArg() { clear(); }
  // Converts the value at idx and leaves the stack as it was.
  StringArg(SQVM *vm, SQInteger idx);
  StringArg(StringArg &&other) noexcept;
  StringArg &operator=(StringArg &&other) noexcept;
  StringArg(const StringArg &) = delete;
  StringArg &operator=(const StringArg &) = delete;
  ~StringArg() { Release(); }

  // Gives the reference back; the text becomes empty.
  void Release();

  const SQChar *Text() const { return text; }
  SQInteger Length() const { return length; }
  std::string_view View() const { return std::string_view(text, size_t(length)); }
  // False when the conversion failed.
  bool IsString() const { return str.tag == OT_STRING; }

private:
  void clear()
  {
    str.tag = OT_NULL;
    str.flags = 0;
    str.val.raw = 0;
    text = "";
    length = 0;
  }

  HSQOBJECT str;
  SQVM *vm = nullptr;
  const SQChar *text;
  SQInteger length;
};

// The texts of two neighbouring stack slots, idx and idx + 1.
class TwoStringArgs
{
public:
  TwoStringArgs(SQVM *vm, SQInteger idx) : first(vm, idx), second(vm, idx + 1) {}
  ~TwoStringArgs() { Release(); }
  void Release()
  {
    second.Release();
    first.Release();
  }

  StringArg first;
  StringArg second;
};

} // namespace Sqglue
