#pragma once
// A VM allocation context on the counting script allocator of the VM's own
// tests, without a pool, so every regexp test also checks that each block
// came back.
#include "../../vm/tests/vmTestSupport.h"

#include <nuvel/sqstdRex.h>

#include <string>

class RexTest : public ::testing::Test
{
protected:
  void SetUp() override { sq_vm_init_alloc_context(&ctx); }
  void TearDown() override
  {
    sq_vm_destroy_alloc_context(&ctx);
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "blocks not given back";
    EXPECT_EQ(alloc.counter.unknownFrees, 0u) << "blocks freed that were not live";
  }

  // Compiles or fails the test; the caller frees.
  SQRex *compile(const std::string &pattern)
  {
    const SQChar *error = nullptr;
    SQRex *x = sqstd_rex_compile(ctx, pattern.c_str(), &error);
    EXPECT_NE(x, nullptr) << "pattern \"" << pattern << "\": " << (error ? error : "");
    return x;
  }

  ScriptAllocatorScope alloc;
  SQAllocContext *ctx = nullptr;
};

// Owns a compiled expression for one test.
struct RexHolder
{
  SQRex *x;
  explicit RexHolder(SQRex *r) : x(r) {}
  ~RexHolder() { sqstd_rex_free(x); }
  RexHolder(const RexHolder &) = delete;
  RexHolder &operator=(const RexHolder &) = delete;
};

// `s` written `n` times.
inline std::string repeat(const std::string &s, size_t n)
{
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++)
    r += s;
  return r;
}
