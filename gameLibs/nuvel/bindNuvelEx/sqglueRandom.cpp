// The module "tarsk.random".
#include <bindNuvelEx/tarskRandom.h>

#include "gaussTables.h"

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <math/tarsIntHash.h>
#include <nuvel/sqModules.h>

#include <cstring>

namespace bindnuvel
{
namespace
{
// Not seeded from the clock: scripts rely on the same sequence every run.
// Script thread only, like every member (no lock).
uint32_t random_state = 1233453241u;

uint32_t next() { return random_next32(random_state); }

// [0, 1) from the high 23 bits: a float in [1, 2) by its bits, minus one.
float unit(uint32_t h)
{
  const uint32_t bits = (h >> 9) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

// An integer argument's low 32 bits (a float truncated toward zero); false
// after raising the argument error.
bool u32_arg(SQVM *vm, SQInteger idx, uint32_t &out)
{
  if (!Sqglue::CheckIntegerArg(vm, idx))
    return false;
  out = uint32_t(uint64_t(Sqglue::ReadInt64Arg(vm, idx)));
  return true;
}

// a + (span * next()) >> 32 with a 32-bit span, as a signed 32-bit result.
SQInteger push_scaled(SQVM *vm, uint32_t a, uint32_t span)
{
  const uint32_t offset = uint32_t((uint64_t(span) * next()) >> 32);
  sq_pushinteger(vm, SQInteger(int32_t(a + offset)));
  return 1;
}

SQInteger rnd(SQVM *vm)
{
  sq_pushinteger(vm, SQInteger(next() >> 1));
  return 1;
}

SQInteger frnd(SQVM *vm)
{
  sq_pushfloat(vm, unit(next()));
  return 1;
}

SQInteger srnd(SQVM *vm)
{
  sq_pushfloat(vm, 2.0f * unit(next()) - 1.0f);
  return 1;
}

SQInteger rnd_float(SQVM *vm)
{
  if (!Sqglue::CheckFloatArg(vm, 2) || !Sqglue::CheckFloatArg(vm, 3))
    return -1;
  const float a = float(Sqglue::ReadFloatArg(vm, 2)), b = float(Sqglue::ReadFloatArg(vm, 3));
  sq_pushfloat(vm, a + unit(next()) * (b - a));
  return 1;
}

SQInteger rnd_int(SQVM *vm)
{
  uint32_t a, b;
  if (!u32_arg(vm, 2, a) || !u32_arg(vm, 3, b))
    return -1;
  return push_scaled(vm, a, b - a + 1);
}

SQInteger rnd_range(SQVM *vm)
{
  uint32_t a, b;
  if (!u32_arg(vm, 2, a) || !u32_arg(vm, 3, b))
    return -1;
  return push_scaled(vm, a, b - a);
}

SQInteger rnd_bound(SQVM *vm)
{
  uint32_t n;
  if (!u32_arg(vm, 2, n))
    return -1;
  // The unsigned product shifted as a signed one (what scripts have always
  // seen for counts past 2^31).
  const int64_t product = int64_t(uint64_t(n) * next());
  sq_pushinteger(vm, SQInteger(product >> 32));
  return 1;
}

SQInteger set_rnd_seed(SQVM *vm)
{
  uint32_t seed;
  if (!u32_arg(vm, 2, seed))
    return -1;
  random_state = seed;
  return 0;
}

SQInteger get_rnd_seed(SQVM *vm)
{
  sq_pushinteger(vm, SQInteger(int32_t(random_state)));
  return 1;
}

SQInteger gauss_rnd(SQVM *vm)
{
  const int64_t n = Sqglue::ReadInt64Arg(vm, 2);
  if (n < 0 || n > 2)
    return sq_throwerror(vm, "Argument (lookup table number) must be in range [0..2]");
  // Its own linear step on the shared state, not a counter draw.
  random_state = random_state * 1103515245u + 12345u;
  const GaussSegment &s = gauss_tables[n][(random_state >> 23) & 255];
  sq_pushfloat(vm, float((random_state >> 16) & 127) * s.slope + s.start);
  return 1;
}

SQInteger hash1(SQVM *vm)
{
  uint32_t x;
  if (!u32_arg(vm, 2, x))
    return -1;
  sq_pushinteger(vm, SQInteger(uint32_hash(x)));
  return 1;
}

SQInteger noise1(SQVM *vm)
{
  uint32_t p, seed;
  if (!u32_arg(vm, 2, p) || !u32_arg(vm, 3, seed))
    return -1;
  sq_pushinteger(vm, SQInteger(uint_noise1d(p, seed)));
  return 1;
}

SQInteger noise2(SQVM *vm)
{
  uint32_t x, y, seed;
  if (!u32_arg(vm, 2, x) || !u32_arg(vm, 3, y) || !u32_arg(vm, 4, seed))
    return -1;
  sq_pushinteger(vm, SQInteger(uint_noise2d(x, y, seed)));
  return 1;
}

SQInteger noise3(SQVM *vm)
{
  uint32_t x, y, z, seed;
  if (!u32_arg(vm, 2, x) || !u32_arg(vm, 3, y) || !u32_arg(vm, 4, z) || !u32_arg(vm, 5, seed))
    return -1;
  sq_pushinteger(vm, SQInteger(uint_noise3d(x, y, z, seed)));
  return 1;
}

const NativeFunction kDrawing[] = {
  {"rnd", rnd, 1},
  {"frnd", frnd, 1},
  {"srnd", srnd, 1},
  {"rnd_float", rnd_float, 3},
  {"rnd_int", rnd_int, 3},
  {"rnd_bound", rnd_bound, 2},
  {"rnd_range", rnd_range, 3},
  {"set_rnd_seed", set_rnd_seed, 2},
  {"get_rnd_seed", get_rnd_seed, 1},
};
const SQDeclaredFunction kGauss[] = {
  {gauss_rnd, "fastcall gauss_rnd(n: number): float", nullptr},
};
const NativeFunction kHashing[] = {
  {"uint32_hash", hash1, 2},
  {"uint_noise1D", noise1, 3},
  {"uint_noise2D", noise2, 4},
  {"uint_noise3D", noise3, 5},
};
} // namespace

uint32_t get_script_random_state() { return random_state; }
void set_script_random_state(uint32_t state) { random_state = state; }

void bind_tarsk_random(SqModules *modules)
{
  Sqglue::Table table(modules->getVM());
  table.SetValueInt("TARSK_RAND_MAX", 0x7FFFFFFF);
  add_native_functions(table, kDrawing);
  add_declared_functions(table, "tarsk.random", kGauss);
  add_native_functions(table, kHashing);
  modules->addNativeModule("tarsk.random", table);
}
} // namespace bindnuvel
