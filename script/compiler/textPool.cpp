#include <nuvel/compiler/textPool.h>

#include <nuvel/string.h>

#include <cassert>

namespace SQCompilation
{

namespace
{
constexpr uint32_t FIRST_CAPACITY = 1024;
} // namespace

TextPool::TextPool(Arena *texts, uint64_t seed) : texts_(texts), mask_(FIRST_CAPACITY - 1), seed_(seed)
{
  table_ = static_cast<Slot *>(sq_vm_malloc(texts_->allocCtx, FIRST_CAPACITY * sizeof(Slot)));
  memset(static_cast<void *>(table_), 0, FIRST_CAPACITY * sizeof(Slot));
}

TextPool::~TextPool()
{
  if (strings_)
    for (uint32_t i = 0; i <= mask_; i++)
      if (table_[i].text)
        sq_release_ref(OT_STRING, pooled_string(table_[i].text));
  sq_vm_free(texts_->allocCtx, table_, SQUnsignedInteger(mask_ + 1) * sizeof(Slot));
}

void TextPool::keepStrings(SQSharedState *ss)
{
  assert(used_ == 0);
  strings_ = ss;
}

const char *TextPool::copy(const char *s, size_t len)
{
  if (!strings_)
    return texts_->copyString(s, len);
  SQString *str = SQString::Create(strings_, s, SQInteger(len));
  sq_add_ref(OT_STRING, str);
  assert(pooled_string(str->Chars()) == str);
  return str->Chars();
}

const char *TextPool::add(Slot &slot, const char *s, size_t len, uint32_t h)
{
  slot = Slot{copy(s, len), uint32_t(len), h};
  const char *text = slot.text;
  // Linear probing stays short up to three quarters full.
  if (++used_ * 4 >= (mask_ + 1) * 3)
    grow();
  return remember(text, len);
}

void TextPool::grow()
{
  uint32_t size = (mask_ + 1) * 2;
  auto *fresh = static_cast<Slot *>(sq_vm_malloc(texts_->allocCtx, SQUnsignedInteger(size) * sizeof(Slot)));
  memset(static_cast<void *>(fresh), 0, size_t(size) * sizeof(Slot));
  for (uint32_t i = 0; i <= mask_; i++)
    if (table_[i].text)
    {
      uint32_t j = table_[i].hash & (size - 1);
      while (fresh[j].text)
        j = (j + 1) & (size - 1);
      fresh[j] = table_[i];
    }
  sq_vm_free(texts_->allocCtx, table_, SQUnsignedInteger(mask_ + 1) * sizeof(Slot));
  table_ = fresh;
  mask_ = size - 1;
}

} // namespace SQCompilation
