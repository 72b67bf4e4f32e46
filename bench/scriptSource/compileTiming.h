#pragma once
// Timing shared by the script benches that set our compiler beside peers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

double seconds_since(std::chrono::steady_clock::time_point start);

// Compiles `text` once per iteration (a fresh VM for the row, no bindings)
// and sets each compile's time as the iteration's manual time. Returns the
// sum of those times; 0 when the text does not compile, the row then
// skipped with an error.
double time_compile_runs(benchmark::State &state, const std::string &text);
