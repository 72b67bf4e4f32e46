// Call-stack text into a caller's buffer or a MemString.
#include <util/tarsMemString.h>
#include <debug/tarsCallStack.h>

#include <cstring>

// Formats captured frames as text in a fixed-size buffer, then lets an optional callback append
// its own text in the room that is left. The first MemString constructor formats the frames
// directly, while the second goes through this function so that the callback gets its turn. Both
// reserve storage before writing into it and set count afterwards from the finished text, with the
// closing zero byte included.
char *call_stack_to_buffer(char *buffer, int size, const void *const *frames, int count, CallStackExtraText extra)
{
  if (size <= 0)
    return buffer;
  call_stack_to_text(buffer, size, frames, count);
  int total = int(strnlen(buffer, size_t(size)));
  if (extra.fn && total < size)
  {
    int added = extra.fn(buffer + total, size - total, extra.context, extra.value);
    if (added > 0)
      total += added;
  }
  // The callback's return value is added as it comes, so the end is clamped: with size 8 and total
  // 11 the zero byte goes to index 7.
  buffer[total < size - 1 ? total : size - 1] = 0;
  return buffer;
}

namespace
{
constexpr uint32_t STACK_TEXT_SIZE = 8188;
constexpr uint32_t STACK_TEXT_WITH_EXTRA_SIZE = 8192;
} // namespace

MemString::MemString(const void *const *frames, int frame_count) : MemString(string_allocator)
{
  reserve(STACK_TEXT_SIZE, false);
  call_stack_to_text(data, int(STACK_TEXT_SIZE), frames, frame_count);
  count = uint32_t(strlen(data)) + 1;
}

MemString::MemString(const void *const *frames, int frame_count, CallStackExtraText extra) :
  MemString(string_allocator)
{
  reserve(STACK_TEXT_WITH_EXTRA_SIZE, false);
  call_stack_to_buffer(data, int(STACK_TEXT_WITH_EXTRA_SIZE), frames, frame_count, extra);
  count = uint32_t(strlen(data)) + 1;
}
