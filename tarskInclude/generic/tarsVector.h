#pragma once
// The engine's growable array, bound to an IMemAlloc: {items, allocator,
// 32-bit count, 32-bit capacity}. When full it grows from 1 by doubling while
// its storage stays below 4096 bytes, then by half again, so small arrays
// cost little and large ones do not over-reserve. Owners with their own
// growth steps call `reserve` with their figure before adding.
#include <memory/tarsMemBase.h>
#include <debug/tarsFatal.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tars
{
template <typename T>
class Vector
{
  static constexpr bool trivial = std::is_trivially_copyable_v<T>;
  // Element count from which storage passes 4096 bytes.
  static constexpr uint64_t small_limit = 4096 / sizeof(T);

public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = const T *;

  explicit Vector(IMemAlloc *allocator = default_allocator) : mAllocator(allocator ? allocator : default_allocator) {}
  Vector(const Vector &other) : mAllocator(other.mAllocator) { append(other.mData, other.mCount); }
  Vector(Vector &&other) noexcept :
    mData(other.mData), mAllocator(other.mAllocator), mCount(other.mCount), mCapacity(other.mCapacity)
  {
    other.mData = nullptr;
    other.mCount = other.mCapacity = 0;
  }
  Vector &operator=(const Vector &other)
  {
    if (this != &other)
    {
      clear();
      append(other.mData, other.mCount);
    }
    return *this;
  }
  Vector &operator=(Vector &&other) noexcept
  {
    if (this != &other)
    {
      release();
      mData = other.mData;
      mAllocator = other.mAllocator;
      mCount = other.mCount;
      mCapacity = other.mCapacity;
      other.mData = nullptr;
      other.mCount = other.mCapacity = 0;
    }
    return *this;
  }
  ~Vector() { release(); }

  T *data() { return mData; }
  const T *data() const { return mData; }
  uint32_t size() const { return mCount; }
  uint32_t capacity() const { return mCapacity; }
  bool empty() const { return mCount == 0; }
  IMemAlloc *allocator() const { return mAllocator; }

  T *begin() { return mData; }
  T *end() { return mData + mCount; }
  const T *begin() const { return mData; }
  const T *end() const { return mData + mCount; }
  T &operator[](uint32_t i) { return mData[i]; }
  const T &operator[](uint32_t i) const { return mData[i]; }
  T &back() { return mData[mCount - 1]; }
  const T &back() const { return mData[mCount - 1]; }

  // Capacity becomes exactly n when it was smaller; contents are kept.
  void reserve(uint32_t n)
  {
    if (n > mCapacity)
      setCapacity(n);
  }

  void resize(uint32_t n)
  {
    if (n > mCount)
    {
      growFor(n);
      for (uint32_t i = mCount; i < n; i++)
        new (mData + i) T();
    }
    else
      destroyRange(n, mCount);
    mCount = n;
  }

  // New elements are left uninitialised; for plain data that is written next.
  void resize_noinit(uint32_t n)
  {
    static_assert(trivial, "resize_noinit is for plain data");
    if (n > mCount)
      growFor(n);
    mCount = n;
  }

  void push_back(const T &v)
  {
    if (mCount == mCapacity)
    {
      T copy(v); // v may live inside this array
      growFor(checkedAdd(mCount, 1));
      new (mData + mCount) T(std::move(copy));
    }
    else
      new (mData + mCount) T(v);
    mCount++;
  }

  template <typename... A>
  T &emplace_back(A &&...args)
  {
    T *p;
    if (mCount == mCapacity)
    {
      T made(std::forward<A>(args)...); // the arguments may live inside this array
      growFor(checkedAdd(mCount, 1));
      p = new (mData + mCount) T(std::move(made));
    }
    else
      p = new (mData + mCount) T(std::forward<A>(args)...);
    mCount++;
    return *p;
  }

  void pop_back()
  {
    mCount--;
    mData[mCount].~T();
  }

  void append(const T *items, uint32_t n)
  {
    if (!n)
      return;
    growFor(checkedAdd(mCount, n));
    if constexpr (trivial)
      memcpy(static_cast<void *>(mData + mCount), items, size_t(n) * sizeof(T));
    else
      for (uint32_t i = 0; i < n; i++)
        new (mData + mCount + i) T(items[i]);
    mCount += n;
  }

  // Removes n elements from index on; later elements move down.
  void erase(uint32_t index, uint32_t n = 1)
  {
    if (index >= mCount)
      return;
    if (n > mCount - index)
      n = mCount - index;
    if constexpr (trivial)
      memmove(static_cast<void *>(mData + index), mData + index + n, size_t(mCount - index - n) * sizeof(T));
    else
    {
      for (uint32_t i = index; i + n < mCount; i++)
        mData[i] = std::move(mData[i + n]);
      destroyRange(mCount - n, mCount);
    }
    mCount -= n;
  }

  // Empties the array and keeps its storage.
  void clear()
  {
    destroyRange(0, mCount);
    mCount = 0;
  }

  // Empties the array and frees its storage.
  void release()
  {
    clear();
    if (mData)
      mAllocator->free(mData);
    mData = nullptr;
    mCapacity = 0;
  }

  // Capacity down to the count (at least min_capacity while anything is
  // held); an empty array frees its storage.
  void shrink_to_fit(uint32_t min_capacity = 1)
  {
    if (mCount == 0)
    {
      release();
      return;
    }
    uint32_t target = mCount > min_capacity ? mCount : min_capacity;
    if (target >= mCapacity)
      return;
    if (mCount >= small_limit && mAllocator->resizeInplace(mData, size_t(mCount) * sizeof(T)))
    {
      mCapacity = mCount;
      return;
    }
    setCapacity(target);
  }

  // The capacity the array grows to when it is full.
  static uint32_t next_capacity(uint32_t c)
  {
    if (c == 0)
      return 1;
    uint64_t n = uint64_t(c) + 1 <= small_limit ? uint64_t(c) * 2 : uint64_t(c) + (uint64_t(c) + 1) / 2;
    return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
  }

private:
  static uint32_t checkedAdd(uint32_t a, uint32_t b)
  {
    if (a > UINT32_MAX - b)
      TARS_FATAL("tars::Vector: more than %u elements", UINT32_MAX);
    return a + b;
  }

  void growFor(uint32_t need)
  {
    if (need <= mCapacity)
      return;
    uint32_t next = next_capacity(mCapacity);
    setCapacity(next > need ? next : need);
  }

  void setCapacity(uint32_t n)
  {
    size_t bytes = size_t(n) * sizeof(T);
    if (mData && n > small_limit && mAllocator->resizeInplace(mData, bytes))
    {
      mCapacity = n;
      return;
    }
    if constexpr (trivial)
      mData = static_cast<T *>(mData ? mAllocator->realloc(mData, bytes) : mAllocator->alloc(bytes));
    else
    {
      T *p = static_cast<T *>(mAllocator->alloc(bytes));
      for (uint32_t i = 0; i < mCount; i++)
      {
        new (p + i) T(std::move(mData[i]));
        mData[i].~T();
      }
      if (mData)
        mAllocator->free(mData);
      mData = p;
    }
    mCapacity = n;
  }

  void destroyRange(uint32_t from, uint32_t to)
  {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (uint32_t i = from; i < to; i++)
        mData[i].~T();
  }

  T *mData = nullptr;
  IMemAlloc *mAllocator;
  uint32_t mCount = 0;
  uint32_t mCapacity = 0;
};
} // namespace tars
