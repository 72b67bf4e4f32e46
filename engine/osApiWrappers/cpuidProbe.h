#pragma once
// The processor identification instruction behind one function pointer, so
// tests can stand in a processor with chosen leaves.
#include <cstdint>

struct CpuidRegs
{
  uint32_t eax, ebx, ecx, edx;
};

// Fills `out` with the leaf's registers; false when there is no CPUID.
using cpuid_read_fn = bool (*)(uint32_t leaf, CpuidRegs &out);
extern cpuid_read_fn cpuid_read;
bool cpuid_read_hardware(uint32_t leaf, CpuidRegs &out);

// Back to the program-load rate, not yet measured.
void reset_profile_timer();
