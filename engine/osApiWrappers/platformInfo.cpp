// Platform identity: the platform strings the web API and manifests expect ("macosx", "macOS") and the host architecture.
// The strings stay the macOS ones on Linux on purpose: servers and stored files rely on them.
#include <osApiWrappers/tarsPlatformInfo.h>

#include <cstdint>
#include <cstring>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

const char *get_platform_string_id() { return "macosx"; }
const char *get_host_platform() { return "macOS"; }

const char *host_arch_from_machine(const char *machine)
{
  if (!machine || !*machine)
    return "?";
  if (strcmp(machine, "aarch64") == 0 || strcmp(machine, "arm64") == 0)
    return "arm64";
  return "x86_64";
}

const char *get_host_arch()
{
  utsname u;
  if (uname(&u) != 0)
    return "?";
  return host_arch_from_machine(u.machine);
}

int get_console_model() { return 0; }

const char *get_console_model_revision(int model)
{
  switch (model)
  {
    case 2: return "PRO";
    case 4: return "S";
    case 5: return "X";
    case 6: return "LOCKHART";
    case 7: return "ANACONDA";
    case 9: return "PRO";
    default: return "";
  }
}

void enable_float_flush_to_zero()
{
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned FLUSH_TO_ZERO = 0x8000, DENORMALS_ARE_ZERO = 0x0040, ROUNDING_MASK = 0x6000;
  _mm_setcsr((_mm_getcsr() & ~ROUNDING_MASK) | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO);
#elif defined(__aarch64__)
  constexpr uint64_t FLUSH_TO_ZERO = uint64_t(1) << 24, ROUNDING_MASK = uint64_t(3) << 22;
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr = (fpcr & ~ROUNDING_MASK) | FLUSH_TO_ZERO;
  asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// The main thread runs in this mode from program load on.
static const bool float_mode_at_load = (enable_float_flush_to_zero(), true);
