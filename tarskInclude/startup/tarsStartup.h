#pragma once
// Engine start-up steps the program's entry point runs, in this order:
// init_time_base, store_argv, the message-box hook, set_app_instance_handle,
// the "quiet" query, install_crash_signal_handlers, init_engine_core, the
// base paths, start_debug_log, init_random_seed.
#include <cstdint>

// The profile timer, the quit critical section, the processor probe, the
// case tables and the main thread's id.
void init_engine_core();

// "<brand> SSEn[ popcnt]"; "n/a" until probed.
void detect_cpu_features();
const char *get_processor_description();

// Seeds the engine's random numbers from the wall and monotonic clocks, then
// runs math_startup_init (noise tables, floating-point mode).
void init_random_seed();
// The seed for a 32-bit clock sum (the mixing init_random_seed applies).
uint32_t random_seed_from_clock_sum(uint32_t sum);
uint32_t get_random_seed();
// The next draw of the engine's process-wide generator (31 bits): the state
// moves by 0x9E3779B9 and the new state is hashed. Any thread.
uint32_t engine_random_next();
