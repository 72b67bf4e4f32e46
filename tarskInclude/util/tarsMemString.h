#pragma once
// The engine's growable zero-terminated byte string, bound to an IMemAlloc.
// count includes the terminating zero; count 0 means no buffer content and
// reads as "". Growth: when more than both count and capacity is needed, the
// buffer becomes max(need, base) with base 16 for an empty string, twice the
// count up to 4095 bytes and count + count/2 above; never below 16 bytes.
// Not synchronized: one thread at a time.
#include <memory/tarsMemBase.h>
#include <util/tarsSafeArg.h>
#include <debug/tarsCallStack.h>

#include <cstdarg>
#include <cstdint>

class MemString
{
public:
  explicit MemString(IMemAlloc *allocator = string_allocator);
  explicit MemString(const char *text, IMemAlloc *allocator = string_allocator);
  MemString(const char *text, int len, IMemAlloc *allocator = string_allocator);
  // A copy lives on string_allocator, whatever the source's allocator.
  MemString(const MemString &other);
  MemString(MemString &&other) noexcept;
  // Assignment keeps this string's allocator.
  MemString &operator=(const MemString &other);
  MemString &operator=(MemString &&other) noexcept;
  MemString &operator=(const char *text);
  // The call-stack text of `frames` (debug/tarsCallStack.h), at most 8187
  // characters; with extra text (a script stack, say) at most 8191.
  MemString(const void *const *frames, int frame_count);
  MemString(const void *const *frames, int frame_count, CallStackExtraText extra);
  ~MemString();

  // One shared "" for every string without a buffer.
  static constexpr char emptyText[1] = {0};

  const char *str() const { return count ? data : emptyText; }
  char *buffer() { return data; }
  // Length without the terminating zero.
  uint32_t length() const { return count ? count - 1 : 0; }
  uint32_t size() const { return count; }
  uint32_t capacityBytes() const { return capacity; }
  IMemAlloc *getAllocator() const { return allocator; }
  // A string without text: count 0, or a buffer starting with the zero byte.
  bool hasText() const { return count && data[0]; }

  // Replaces the content with len bytes of text (len < 0: up to its zero byte).
  void setStr(const char *text, int len = -1);
  // Empties the string; the buffer stays.
  void clear();

  // Capacity becomes max(n, 16), n at least the count; content is kept.
  void reserve(uint32_t n, bool use_realloc);
  // Opens n bytes of room at pos (inside the text, up to its zero byte) and
  // moves the rest up; count grows by n. The room's address (the buffer may move).
  char *openGap(char *pos, uint32_t n);

  // A null src writes n blanks; n <= 0 changes nothing. src may point into
  // this string. Returns the position used: the position clamped to
  // 0..length (negative: the end); 0 for a string without text, which
  // becomes the n bytes.
  int insert(int pos, const char *src, int n);
  // The position of the appended bytes (the old length).
  int append(const char *src, int n);
  void appendString(const MemString &other);
  // Every non-overlapping occurrence of `from`, left to right, becomes `to`.
  MemString &replace(const char *from, const char *to);
  MemString &toLower();
  MemString &toUpper();

  // Formatting with the C library's vsnprintf (always in the "C" locale).
  // Replaces the content; gives spare capacity back. The length, or a
  // negative error that leaves the string empty.
  int vprintf(int size_hint, const char *format, va_list args);
  int vinsertf(int pos, int size_hint, const char *format, va_list args);
  int vaprintf(int size_hint, const char *format, va_list args);
  // Formatting with typed arguments (count < 0: `args` is a va_list). The
  // arguments must not point into this string's own buffer.
  int printf(int size_hint, const char *format, const SafeArg *args, int arg_count);
  int aprintf(int size_hint, const char *format, const SafeArg *args, int arg_count);
  int insertf(int pos, int size_hint, const char *format, const SafeArg *args, int arg_count);

  // strstr from `start` (a position in this string) or from the beginning.
  const char *find(const char *substring, const char *start = nullptr) const;
  // Forward from start (or the beginning) to the end; backward from the byte
  // before start (or the last byte) down to the first. Null when absent.
  const char *findChar(char c, const char *start = nullptr, bool forward = true) const;
  bool startsWith(const char *prefix) const;
  bool endsWith(const char *suffix) const;

private:
  uint32_t growthBase() const;
  void growFor(uint32_t need);
  void shrinkAfterFormat(uint32_t len);

  char *data = nullptr;
  IMemAlloc *allocator;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
