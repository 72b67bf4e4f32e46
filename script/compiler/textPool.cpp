// TextPool: identifier and literal texts of one compile, interned in the compile arena.
// A kept text is found again by hash, length and bytes, so one text is stored once per compile.
#include <nuvel/compiler/textPool.h>

#include <nuvel/string.h>

#include <cassert>

namespace SQCompilation
{

namespace
{
constexpr uint32_t FIRST_CAPACITY = 1024;
} // namespace

TextPool::TextPool(Arena *texts, uint64_t seed) : arena_(texts), mask_(FIRST_CAPACITY - 1), seed_(seed)
{
  texts_.ctx = arena_->allocCtx;
  table_ = static_cast<Slot *>(sq_vm_malloc(arena_->allocCtx, FIRST_CAPACITY * sizeof(Slot)));
  memset(static_cast<void *>(table_), 0, FIRST_CAPACITY * sizeof(Slot));
}

TextPool::~TextPool()
{
  if (strings_)
    for (const char *text : texts_)
      sq_release_ref(OT_STRING, pooled_string(text));
  texts_.release();
  sq_vm_free(arena_->allocCtx, table_, SQUnsignedInteger(mask_ + 1) * sizeof(Slot));
}

void TextPool::keepStrings(SQSharedState *ss)
{
  assert(texts_.size == 0);
  strings_ = ss;
}

const char *TextPool::copy(const char *s, size_t len)
{
  if (strings_)
  {
    SQString *str = SQString::Create(strings_, s, SQInteger(len));
    sq_add_ref(OT_STRING, str);
    assert(pooled_string(str->Chars()) == str);
    return str->Chars();
  }
  // the length in the word before the bytes
  const uint32_t n = uint32_t(len);
  auto *block = static_cast<char *>(arena_->allocate(sizeof n + len + 1));
  memcpy(block, &n, sizeof n);
  memcpy(block + sizeof n, s, len);
  block[sizeof n + len] = 0;
  return block + sizeof n;
}

const char *TextPool::add(Slot &slot, const char *s, size_t len, uint32_t h)
{
  const char *text = copy(s, len);
  texts_.push_back(text);
  slot = Slot{h, texts_.size};
  // Linear probing stays short up to three quarters full.
  if (texts_.size * 4 >= (mask_ + 1) * 3)
    grow();
  return remember(text, len);
}

void TextPool::grow()
{
  // a slot keeps its text's hash, so no text is read again
  uint32_t size = (mask_ + 1) * 2;
  auto *fresh = static_cast<Slot *>(sq_vm_malloc(arena_->allocCtx, SQUnsignedInteger(size) * sizeof(Slot)));
  memset(static_cast<void *>(fresh), 0, size_t(size) * sizeof(Slot));
  for (uint32_t i = 0; i <= mask_; i++)
    if (table_[i].number)
    {
      uint32_t j = table_[i].hash & (size - 1);
      while (fresh[j].number)
        j = (j + 1) & (size - 1);
      fresh[j] = table_[i];
    }
  sq_vm_free(arena_->allocCtx, table_, SQUnsignedInteger(mask_ + 1) * sizeof(Slot));
  table_ = fresh;
  mask_ = size - 1;
}

} // namespace SQCompilation
