#pragma once
// Runs a test body on a thread with a short native stack, so a walk that
// recurses once per element of a long chain crashes here instead of
// passing on the main thread's 8 MiB.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

inline void run_on_small_stack(size_t stackBytes, std::function<void()> fn)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t th;
  auto body = [](void *p) -> void * {
    (*static_cast<std::function<void()> *>(p))();
    return nullptr;
  };
  const int made = pthread_create(&th, &attr, body, &fn);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  pthread_join(th, nullptr);
}
