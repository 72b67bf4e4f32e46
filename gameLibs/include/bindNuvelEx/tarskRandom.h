#pragma once
// The script module "tarsk.random": one process-wide 32-bit generator
// shared by every VM (reproducible: the same sequence each run until a
// script seeds it), integer ranges, floats, an approximate Gaussian from
// lookup tables, and the stateless integer hash and lattice noise of
// math/tarsIntHash.h.
#include <cstdint>

class SqModules;

namespace bindnuvel
{
void bind_tarsk_random(SqModules *modules);

// The generator's state (tests and native callers on the script thread).
uint32_t get_script_random_state();
void set_script_random_state(uint32_t state);
} // namespace bindnuvel
