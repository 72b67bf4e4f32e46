#pragma once
// One arena copy per distinct text: the parser keeps names and string
// literals through it, so equal texts of a tree share one address (which
// the code generator's interned-name cache is keyed by).
#include <nuvel/compiler/arena.h>

#include <cstdint>
#include <cstring>

namespace SQCompilation
{

class TextPool
{
public:
  // texts: where the copies go (they live as long as that arena); slots:
  // the pool's own table (old tables stay there until it is released).
  TextPool(Arena *texts, Arena *slots) : texts_(texts), slots_(slots) {}

  // A zero-terminated copy of len bytes, the same one for equal bytes.
  const char *keep(const char *s, size_t len)
  {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++)
      h = (h ^ uint8_t(s[i])) * 16777619u;
    if (used_ * 2 >= capacity_)
      grow();
    for (uint32_t i = h & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1))
    {
      Slot &slot = table_[i];
      if (!slot.text)
      {
        slot = Slot{texts_->copyString(s, len), uint32_t(len), h};
        used_++;
        return slot.text;
      }
      if (slot.hash == h && slot.length == len && memcmp(slot.text, s, len) == 0)
        return slot.text;
    }
  }
  const char *keep(const char *s) { return keep(s, strlen(s)); }

private:
  struct Slot
  {
    const char *text;
    uint32_t length;
    uint32_t hash;
  };

  void grow()
  {
    uint32_t size = capacity_ ? capacity_ * 2 : 1024;
    auto *fresh = static_cast<Slot *>(slots_->allocate(size * sizeof(Slot)));
    memset(static_cast<void *>(fresh), 0, size * sizeof(Slot));
    for (uint32_t i = 0; i < capacity_; i++)
      if (table_[i].text)
      {
        uint32_t j = table_[i].hash & (size - 1);
        while (fresh[j].text)
          j = (j + 1) & (size - 1);
        fresh[j] = table_[i];
      }
    table_ = fresh;
    capacity_ = size;
  }

  Arena *texts_;
  Arena *slots_;
  Slot *table_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

} // namespace SQCompilation
