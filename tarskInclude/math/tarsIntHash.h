#pragma once
// The integer mixing behind the engine's random numbers: the draw of a
// golden-ratio counter generator and the 32-bit finaliser used for seeds,
// hashes and lattice noise. Pure functions, so every generator (the
// engine's own, the scripts' one) steps its own state with the same draws.
#include <cstdint>

// What a counter generator adds to its state before each draw.
inline constexpr uint32_t RANDOM_STATE_STEP = 0x9E3779B9u;

// The 32-bit draw for a state just stepped.
constexpr uint32_t random_draw_of_state(uint32_t state)
{
  const uint32_t x = state ^ (state >> 16);
  const uint64_t p = uint64_t(x) * 0x21F0AAADu;
  return uint32_t(p >> 32) ^ uint32_t(p);
}

// Steps the state and draws (all 32 bits).
constexpr uint32_t random_next32(uint32_t &state)
{
  state += RANDOM_STATE_STEP;
  return random_draw_of_state(state);
}

// The finaliser: every input bit reaches every output bit.
constexpr uint32_t hash_mix32(uint32_t a)
{
  a ^= a >> 8;
  a += 0xB5297A4Du;
  a ^= a << 8;
  a *= 0x1B56C4E9u;
  a ^= a >> 8;
  return a;
}

inline constexpr uint32_t NOISE_POSITION_MUL = 0x68E31DA4u;
inline constexpr uint32_t NOISE_Y_MUL = 198491317u;
inline constexpr uint32_t NOISE_Z_MUL = 6542989u;

constexpr uint32_t uint32_hash(uint32_t x) { return hash_mix32(x * NOISE_POSITION_MUL); }

// Lattice noise: one hash per point of the integer lattice and seed.
constexpr uint32_t uint_noise1d(uint32_t position, uint32_t seed) { return hash_mix32(position * NOISE_POSITION_MUL + seed); }
constexpr uint32_t uint_noise2d(uint32_t x, uint32_t y, uint32_t seed) { return uint_noise1d(x + NOISE_Y_MUL * y, seed); }
constexpr uint32_t uint_noise3d(uint32_t x, uint32_t y, uint32_t z, uint32_t seed)
{
  return uint_noise1d(x + NOISE_Y_MUL * y + NOISE_Z_MUL * z, seed);
}
