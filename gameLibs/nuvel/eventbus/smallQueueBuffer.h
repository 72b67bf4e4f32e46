#pragma once
// The drain buffer of process_events: the first N entries live inline, so
// a small queue costs no allocation; more go to a heap vector. Entries are
// visited in the order they were added.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

template <class T, size_t N>
class SmallQueueBuffer
{
public:
  SmallQueueBuffer() = default;
  SmallQueueBuffer(const SmallQueueBuffer &) = delete;
  SmallQueueBuffer &operator=(const SmallQueueBuffer &) = delete;
  ~SmallQueueBuffer()
  {
    for (size_t i = 0; i < inlineCount; ++i)
      slot(i)->~T();
  }

  void push_back(T &&value)
  {
    if (inlineCount < N)
      new (slot(inlineCount++)) T(std::move(value));
    else
      overflow.push_back(std::move(value));
  }
  size_t size() const { return inlineCount + overflow.size(); }
  template <class F>
  void forEach(F &&f)
  {
    for (size_t i = 0; i < inlineCount; ++i)
      f(*slot(i));
    for (T &v : overflow)
      f(v);
  }

private:
  T *slot(size_t i) { return std::launder(reinterpret_cast<T *>(storage + i * sizeof(T))); }

  alignas(T) unsigned char storage[N * sizeof(T)];
  size_t inlineCount = 0;
  std::vector<T> overflow;
};
