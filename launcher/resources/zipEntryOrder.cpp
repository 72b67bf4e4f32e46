// zip_entry_offsets: where each entry of a zip archive starts, read from its central directory.
// Archives come from outside: every offset and size is checked against the archive's bytes before it is read.
#include <launcher/zipEntryOrder.h>

namespace
{
constexpr uint32_t END_SIGNATURE = 0x06054b50, ENTRY_SIGNATURE = 0x02014b50, LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t END_SIZE = 22, ENTRY_SIZE = 46, LOCAL_SIZE = 30;

uint32_t u16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32(const uint8_t *p) { return u16(p) | u16(p + 2) << 16; }
} // namespace

bool zip_entry_offsets(const uint8_t *data, size_t size, uint64_t end_record, ZipEntryOffsets &out)
{
  out.localHeaders.clear();
  if (!data || end_record > size || size - end_record < END_SIZE)
    return false;
  const uint8_t *end = data + end_record;
  const uint32_t count = u16(end + 10), directory_size = u32(end + 12), directory = u32(end + 16);
  // Marked fields lead to a ZIP64 record; one disk only.
  if (u32(end) != END_SIGNATURE || count == 0xFFFF || directory_size == 0xFFFFFFFF || directory == 0xFFFFFFFF ||
      u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != count)
    return false;
  if (uint64_t(directory) + directory_size > end_record)
    return false;
  out.directory = directory;
  out.localHeaders.reserve(count);
  uint64_t at = directory;
  const uint64_t directory_end = uint64_t(directory) + directory_size;
  for (uint32_t i = 0; i < count; i++)
  {
    if (directory_end - at < ENTRY_SIZE || u32(data + at) != ENTRY_SIGNATURE)
      return false;
    const uint8_t *e = data + at;
    const uint64_t local = u32(e + 42);
    if (local == 0xFFFFFFFF || local + LOCAL_SIZE > directory || u32(data + local) != LOCAL_SIGNATURE)
      return false;
    out.localHeaders.push_back(local);
    at += ENTRY_SIZE + u16(e + 28) + u16(e + 30) + u16(e + 32);
    if (at > directory_end)
      return false;
  }
  return at == directory_end;
}
