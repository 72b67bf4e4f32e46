#pragma once
// Polling for a condition in tests and benches that watch another process.
#include <chrono>
#include <thread>

// Polls `cond` every 5 ms until it holds (true) or `limit_ms` passed (false).
template <typename F>
bool wait_until(F cond, int limit_ms = 20000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!cond())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
