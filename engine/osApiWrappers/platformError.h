#pragma once
// The platform's text for an error number, thread-safe. glibc may declare
// either form of strerror_r; both are handled.
#include <cstddef>
#include <cstring>

namespace platform_error_detail
{
[[maybe_unused]] inline const char *pick(int r, const char *buf) { return r == 0 ? buf : "unknown error"; }
[[maybe_unused]] inline const char *pick(const char *r, const char *) { return r; }
} // namespace platform_error_detail

inline const char *platform_error_text(int err, char *buf, size_t size)
{
  buf[0] = 0;
  return platform_error_detail::pick(strerror_r(err, buf, size), buf);
}
