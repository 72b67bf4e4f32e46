#pragma once
// PointerHashTable: the flat open-addressing table behind the type-tag set
// and the per-class instance tables. Keys are non-null pointers. The slot
// count is a power of two (at least 4); a key's home slot is the top bits of
// key * 0x9E3779B97F4A7C15 (Fibonacci hashing). Entries keep robin-hood
// order (an insertion displaces an entry that sits closer to its home), a
// search scans at most the probe limit, max(4, log2 of the slot count), and
// the array carries that many extra slots after the last home slot, so a
// probe never wraps. The table is rebuilt at twice the slot count before an
// insertion would push the load above 0.5 or a probe past its limit. An
// empty table allocates nothing.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Sqglue
{

struct NoValue
{
};

template <class Value = NoValue>
class PointerHashTable
{
public:
  // The value stored for key, or null.
  Value *find(const void *key)
  {
    ptrdiff_t i = locate(key);
    return i < 0 ? nullptr : &slots[size_t(i)].value;
  }
  bool contains(const void *key) const { return locate(key) >= 0; }

  // Adds key unless present; answers false when it was there already.
  bool insert(const void *key, Value value = Value())
  {
    if (!key || contains(key))
      return false;
    if (2 * (count + 1) > homeSlots)
      rebuild(homeSlots ? 2 * homeSlots : MIN_SLOTS);
    Slot carried{0, uintptr_t(key), std::move(value)};
    while (!place(carried))
      rebuild(2 * homeSlots);
    count++;
    return true;
  }

  // Removes key; later entries of its run move back one slot each.
  bool erase(const void *key)
  {
    ptrdiff_t at = locate(key);
    if (at < 0)
      return false;
    size_t i = size_t(at);
    while (i + 1 < slots.size() && slots[i + 1].dist > 0)
    {
      slots[i] = std::move(slots[i + 1]);
      slots[i].dist--;
      i++;
    }
    slots[i] = Slot();
    count--;
    return true;
  }

  template <class F>
  void forEach(F &&f)
  {
    for (Slot &s : slots)
      if (s.dist >= 0)
        f(reinterpret_cast<const void *>(s.key), s.value);
  }

  size_t size() const { return count; }
  size_t slotCount() const { return homeSlots; }
  // The slots after the last home slot (the probe limit).
  size_t probeLimit() const { return limit; }
  // The farthest any entry sits from its home slot.
  size_t longestProbe() const
  {
    size_t longest = 0;
    for (const Slot &s : slots)
      if (s.dist >= 0 && size_t(s.dist) > longest)
        longest = size_t(s.dist);
    return longest;
  }

private:
  static constexpr size_t MIN_SLOTS = 4;
  static constexpr size_t MIN_PROBES = 4;

  struct Slot
  {
    int8_t dist = -1; // from the home slot; -1 empty
    uintptr_t key = 0;
    Value value{};
  };

  size_t home(uintptr_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift); }

  ptrdiff_t locate(const void *key) const
  {
    if (!key || count == 0)
      return -1;
    uintptr_t k = uintptr_t(key);
    size_t i = home(k);
    for (int8_t d = 0; size_t(d) < limit; d++, i++)
    {
      const Slot &s = slots[i];
      if (s.dist < d) // empty, or an entry nearer its own home: key absent
        return -1;
      if (s.key == k)
        return ptrdiff_t(i);
    }
    return -1;
  }

  // Robin-hood insertion of an absent key; false when a probe would pass
  // the limit (the carried entry is then the one still to place).
  bool place(Slot &carried)
  {
    carried.dist = 0;
    size_t i = home(carried.key);
    for (;;)
    {
      if (size_t(carried.dist) >= limit)
        return false;
      Slot &s = slots[i];
      if (s.dist < 0)
      {
        s = std::move(carried);
        return true;
      }
      if (s.dist < carried.dist)
        std::swap(s, carried);
      carried.dist++;
      i++;
    }
  }

  void rebuild(size_t new_home_slots)
  {
    std::vector<Slot> old = std::move(slots);
    for (;;)
    {
      homeSlots = new_home_slots;
      unsigned bits = unsigned(std::countr_zero(homeSlots));
      shift = 64 - bits;
      limit = bits > MIN_PROBES ? bits : MIN_PROBES;
      slots.assign(homeSlots + limit, Slot());
      bool fits = true;
      for (Slot &s : old)
        if (s.dist >= 0)
        {
          Slot moved{0, s.key, s.value};
          if (!place(moved))
          {
            fits = false;
            break;
          }
        }
      if (fits)
        return;
      new_home_slots *= 2;
    }
  }

  std::vector<Slot> slots;
  size_t homeSlots = 0;
  size_t count = 0;
  size_t limit = 0;
  unsigned shift = 64;
};

} // namespace Sqglue
