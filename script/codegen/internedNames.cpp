// InternedNames: identifier texts of a compile made into VM strings once.
// Each string is held by a reference until the table is destroyed, so a compile's names stay alive through it.
#include <nuvel/compiler/internedNames.h>

#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/vmAlloc.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
constexpr SQUnsignedInteger32 FIRST_SLOTS = 1024;
}

InternedNames::InternedNames(SQSharedState *ss) : ss_(ss)
{
  mask_ = FIRST_SLOTS - 1;
  slots_ = static_cast<Entry *>(sq_vm_malloc(ss_->allocCtx, FIRST_SLOTS * sizeof(Entry)));
  memset(static_cast<void *>(slots_), 0, FIRST_SLOTS * sizeof(Entry));
}

InternedNames::~InternedNames()
{
  for (SQUnsignedInteger32 i = 0; i <= mask_; i++)
    if (slots_[i].text)
      sq_release_ref(OT_STRING, slots_[i].string());
  sq_vm_free(ss_->allocCtx, slots_, (size_t(mask_) + 1) * sizeof(Entry));
}

InternedNames::Entry &InternedNames::add(const char *text, SQUnsignedInteger32 at, SQInteger length)
{
  SQString *s = SQString::Create(ss_, text, length);
  static_assert(alignof(SQString) > InternedNames::ANSWER_BITS, "the answer bits lie below the string's alignment");
  sq_add_ref(OT_STRING, s);
  slots_[at] = Entry{text, reinterpret_cast<uintptr_t>(s)};
  // Linear probing stays short up to three quarters full (as in the text
  // pool); a file of many distinct strings keeps a smaller table.
  if (++count_ * 4 < (mask_ + 1) * 3)
    return slots_[at];
  grow();
  return entry(text);
}

void InternedNames::forgetTypeMethodAnswers()
{
  for (SQUnsignedInteger32 i = 0; i <= mask_; i++)
    slots_[i].forgetTypeMethod();
}

void InternedNames::grow()
{
  Entry *old = slots_;
  SQUnsignedInteger32 oldSize = mask_ + 1;
  SQUnsignedInteger32 size = oldSize * 2;
  slots_ = static_cast<Entry *>(sq_vm_malloc(ss_->allocCtx, size * sizeof(Entry)));
  memset(static_cast<void *>(slots_), 0, size * sizeof(Entry));
  mask_ = size - 1;
  for (SQUnsignedInteger32 i = 0; i < oldSize; i++)
    if (old[i].text)
    {
      SQUnsignedInteger32 j = slotOf(old[i].text);
      while (slots_[j].text)
        j = (j + 1) & mask_;
      slots_[j] = old[i];
    }
  sq_vm_free(ss_->allocCtx, old, oldSize * sizeof(Entry));
}

} // namespace SQCompilation
