#pragma once
// The code generator's interned names, found by the address of their text.
// The tree's texts neither move nor change during a compile, and the
// generator looks one name up many times (declaring, resolving, scoring),
// so the string table is asked once per text.
#include <nuvel/object.h>
#include <nuvel/string.h>

#include <cstdint>

struct SQSharedState;

namespace SQCompilation
{

class InternedNames
{
public:
  struct Entry
  {
    const char *text;
    SQString *string; // one reference held, released with the table
    // whether a type class has a member of this name: -1 not asked yet
    signed char typeMethod;
  };

  explicit InternedNames(SQSharedState *ss);
  ~InternedNames();
  InternedNames(const InternedNames &) = delete;
  InternedNames &operator=(const InternedNames &) = delete;

  // text: zero-terminated and unchanged while this object lives.
  SQString *get(const char *text) { return entry(text).string; }
  Entry &entry(const char *text)
  {
    for (SQUnsignedInteger32 i = slotOf(text);; i = (i + 1) & mask_)
    {
      Entry &e = slots_[i];
      if (e.text == text)
        return e;
      if (!e.text)
        return add(text, i);
    }
  }
  // Code run at compile time may have changed the type classes.
  void forgetTypeMethodAnswers();

private:
  SQUnsignedInteger32 slotOf(const char *text) const
  {
    return SQUnsignedInteger32((uint64_t(uintptr_t(text)) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  Entry &add(const char *text, SQUnsignedInteger32 at);
  void grow();

  SQSharedState *ss_;
  Entry *slots_ = nullptr;
  SQUnsignedInteger32 mask_ = 0;
  SQUnsignedInteger32 count_ = 0;
};

} // namespace SQCompilation
