#pragma once
// A growable array of plain records in VM memory for the compiler's own
// buffers (token text, comment text, comment lists, line starts). Unlike
// SQVector it never runs constructors or destructors and is released
// explicitly, so it can sit inside other plain records.
#include <nuvel/vmAlloc.h>

#include <cassert>
#include <cstring>
#include <type_traits>

namespace SQCompilation
{

template <class T> struct PodVector
{
  static_assert(std::is_trivially_copyable_v<T>);

  T *data = nullptr;
  SQAllocContext *ctx = nullptr;
  SQUnsignedInteger32 size = 0;
  SQUnsignedInteger32 capacity = 0;

  T &operator[](SQUnsignedInteger32 i) { return data[i]; }
  const T &operator[](SQUnsignedInteger32 i) const { return data[i]; }
  T &back() { return data[size - 1]; }
  T *begin() { return data; }
  T *end() { return data + size; }
  const T *begin() const { return data; }
  const T *end() const { return data + size; }

  void push_back(const T &v)
  {
    if (size == capacity)
    {
      T copy = v; // v may live in this buffer
      grow(size + 1);
      data[size++] = copy;
      return;
    }
    data[size++] = v;
  }
  void append(const T *v, SQUnsignedInteger32 n)
  {
    if (size + n > capacity)
      grow(size + n);
    memcpy(static_cast<void *>(data + size), v, n * sizeof(T));
    size += n;
  }
  void clear() { size = 0; }
  // Capacity doubles from 4 until it holds `need` elements.
  void grow(SQUnsignedInteger32 need)
  {
    SQUnsignedInteger32 cap = capacity ? capacity : 4;
    while (cap < need)
      cap *= 2;
    if (cap == capacity)
      return;
    data = static_cast<T *>(
      sq_vm_realloc(ctx, data, SQUnsignedInteger(capacity) * sizeof(T), SQUnsignedInteger(cap) * sizeof(T)));
    capacity = cap;
  }
  void release()
  {
    if (data)
      sq_vm_free(ctx, data, SQUnsignedInteger(capacity) * sizeof(T));
    data = nullptr;
    size = capacity = 0;
  }
};

} // namespace SQCompilation
