#pragma once
// Small helpers shared by the pack readers and the patch run.
#include <osApiWrappers/tarsFilePath.h>

#include <cstddef>
#include <cstdint>

namespace res_patch
{
inline uint16_t rd16(const uint8_t *p, size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); }
inline uint32_t rd32(const uint8_t *p, size_t at)
{
  return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) | (uint32_t(p[at + 3]) << 24);
}
} // namespace res_patch
