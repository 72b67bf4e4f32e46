#pragma once
// The bytes of a script blob as native converters read them. The test goes
// through the instance's type tag, so asking about a value that is not a
// blob leaves the VM's last error alone (sqstd_getblob would set it).
#include <nuvel/nuvel.h>

#include <cstdint>

namespace Sqglue
{
struct BlobView
{
  const uint8_t *data = nullptr;
  SQInteger size = 0;
};

// True, with the blob's bytes, when the value is a blob instance.
bool GetBlobView(const HSQOBJECT &value, BlobView &out);
} // namespace Sqglue
