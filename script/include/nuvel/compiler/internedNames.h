#pragma once
// The code generator's interned names, found by the address of their text.
// The tree's texts neither move nor change during a compile, and the
// generator looks one name up many times (declaring, resolving, scoring),
// so the string table is asked once per text.
#include <nuvel/compiler/textPool.h>
#include <nuvel/object.h>
#include <nuvel/string.h>

#include <cstdint>

struct SQSharedState;

namespace SQCompilation
{

class InternedNames
{
public:
  // Two words a name: a file of many distinct strings keeps one entry for
  // each, and the table is at most three quarters full.
  struct Entry
  {
    const char *text;
    // The string (one reference held, released with the table) with the
    // answer to "does a type class have a member of this name" in its low
    // bits: strings are allocated at least 8-aligned.
    uintptr_t word;

    SQString *string() const { return reinterpret_cast<SQString *>(word & ~ANSWER_BITS); }
    // -1 not asked yet, else 0 or 1
    int typeMethod() const { return int(word & ANSWER_BITS) - 1; }
    void setTypeMethod(bool yes) { word = (word & ~ANSWER_BITS) | (yes ? 2 : 1); }
    void forgetTypeMethod() { word &= ~ANSWER_BITS; }
  };
  static constexpr uintptr_t ANSWER_BITS = 3;

  explicit InternedNames(SQSharedState *ss);
  ~InternedNames();
  InternedNames(const InternedNames &) = delete;
  InternedNames &operator=(const InternedNames &) = delete;

  // The tree's texts are the bytes of interned strings (a pool in
  // TextPool::keepStrings mode made them): a text's string is found from
  // its address, and the table stays empty. Only texts of the tree may be
  // asked for then.
  void readTextsAsStrings() { textsAreStrings_ = true; }
  bool textsAreStrings() const { return textsAreStrings_; }

  // text: zero-terminated and unchanged while this object lives.
  SQString *get(const char *text) { return textsAreStrings_ ? pooled_string(text) : entry(text).string(); }
  // A string literal's text, which may hold zero bytes: its length bytes.
  SQString *get(const char *text, SQUnsignedInteger32 length)
  {
    return textsAreStrings_ ? pooled_string(text) : entry(text, SQInteger(length)).string();
  }
  // Not in readTextsAsStrings mode. length -1: the text up to its zero
  // byte (a text is asked for with one length only: a literal with zero
  // bytes always with its own).
  Entry &entry(const char *text, SQInteger length = -1)
  {
    for (SQUnsignedInteger32 i = slotOf(text);; i = (i + 1) & mask_)
    {
      Entry &e = slots_[i];
      if (e.text == text)
        return e;
      if (!e.text)
        return add(text, i, length);
    }
  }
  // Code run at compile time may have changed the type classes.
  void forgetTypeMethodAnswers();

private:
  SQUnsignedInteger32 slotOf(const char *text) const
  {
    return SQUnsignedInteger32((uint64_t(uintptr_t(text)) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  Entry &add(const char *text, SQUnsignedInteger32 at, SQInteger length);
  void grow();

  SQSharedState *ss_;
  Entry *slots_ = nullptr;
  SQUnsignedInteger32 mask_ = 0;
  SQUnsignedInteger32 count_ = 0;
  bool textsAreStrings_ = false;
};

} // namespace SQCompilation
