#include <nuvel/compiler/textPool.h>

namespace SQCompilation
{

namespace
{
constexpr uint32_t FIRST_CAPACITY = 1024;
} // namespace

TextPool::TextPool(Arena *texts) : texts_(texts), mask_(FIRST_CAPACITY - 1)
{
  table_ = static_cast<Slot *>(sq_vm_malloc(texts_->allocCtx, FIRST_CAPACITY * sizeof(Slot)));
  memset(static_cast<void *>(table_), 0, FIRST_CAPACITY * sizeof(Slot));
  // Where the pool lies differs from run to run (address-space layout
  // randomisation): enough that a source cannot aim its names at one slot.
  seed_ = finish(uint64_t(reinterpret_cast<uintptr_t>(this)) * 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull;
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
