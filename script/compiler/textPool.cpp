#include <nuvel/compiler/textPool.h>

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

TextPool::~TextPool() { sq_vm_free(texts_->allocCtx, table_, SQUnsignedInteger(mask_ + 1) * sizeof(Slot)); }

const char *TextPool::add(Slot &slot, const char *s, size_t len, uint32_t h)
{
  slot = Slot{texts_->copyString(s, len), uint32_t(len), h};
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
