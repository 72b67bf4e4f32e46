#pragma once
// Reads fuzz input as the recipe of a JSON-like tree: each node takes a
// kind byte and what that kind needs. Objects often get the blob object's
// member names and blob sizes and offsets near the edges, so payloads that
// claim more than they hold are common. Sizes stay small (a declared size
// up to 64 KiB) so one input costs little; the capped sizes are a unit
// test's business.
#include <nuvel/nuvel.h>
#include <nuvel/sqstdBlob.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The one VM of a payload fuzzer, with the blob class the payloads need.
inline SQVM *fuzz_vm_with_blobs()
{
  static SQVM *v = [] {
    SQVM *vm = sq_open(1024);
    sq_pushroottable(vm);
    sqstd_register_bloblib(vm);
    sq_poptop(vm);
    return vm;
  }();
  return v;
}

class FuzzTreeBytes
{
public:
  FuzzTreeBytes(const uint8_t *data, size_t size) : p(data), end(data + size) {}

  enum Kind
  {
    Null,
    Bool,
    Int,
    Uint,
    Real,
    String,
    Array,
    Object,
    BlobObject,
    KindCount
  };

  bool done() const { return p == end; }
  uint8_t byte() { return p < end ? *p++ : 0; }
  Kind kind(int depth) { return depth > 260 ? Null : Kind(byte() % KindCount); }
  uint64_t u64()
  {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = v << 8 | byte();
    return v;
  }
  // Numbers that matter to blob objects: small counts, their edges, and
  // values that wrap or overflow.
  int64_t edgeNumber()
  {
    static const int64_t table[] = {0, 1, 2, 3, 4, 7, 8, 255, 256, 65535, 65536, -1, -2, 2147483647, -2147483648LL,
                                    4294967295LL, 4294967296LL, INT64_MAX, INT64_MIN};
    uint8_t b = byte();
    return b < 200 ? int64_t(b % 64) : table[b % (sizeof table / sizeof table[0])];
  }
  // A declared blob size that is small enough to make.
  int64_t blobSize()
  {
    int64_t n = edgeNumber();
    return n >= 0 && n <= 65536 ? n : n & 0xFF;
  }
  // How a declared size is written: 0 a small count, 1 a bool, 2 a string,
  // 3 a small real, 4 a number that only its low 32 bits make small
  // (2^32 + k) or a negative one.
  int sizeForm() { return byte() % 5; }
  int64_t wrappingSize()
  {
    uint8_t b = byte();
    return b & 1 ? -int64_t(b % 3 + 1) : (int64_t(1) << 32) + (b % 16);
  }
  std::string text()
  {
    size_t n = byte() % 24;
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += char(byte());
    return s;
  }
  std::string key()
  {
    switch (byte() % 4)
    {
      case 0: return "!blob!";
      case 1: return "data";
      default: return text();
    }
  }
  size_t count() { return byte() % 8; }

private:
  const uint8_t *p;
  const uint8_t *end;
};
