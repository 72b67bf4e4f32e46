#pragma once
// Identity of the process and its main thread, and the native handles the
// launcher shell stores for the engine.
#include <cstdint>
#include <pthread.h>

int get_process_id();

// Records the calling thread as the main thread (engine start-up).
void init_main_thread_id();
pthread_t get_main_thread_id();
pthread_t get_current_thread_id();
// True only on the thread that called init_main_thread_id.
bool is_main_thread();
// Whether some thread called init_main_thread_id.
bool main_thread_known();
// What a main-thread-only function asserts (TARS_ASSERT): true on the main
// thread, and in a process that recorded none (a tool, or a test of one
// piece that never starts the engine).
inline bool on_main_thread_if_known() { return is_main_thread() || !main_thread_known(); }

void set_main_window_handle(void *handle);
void *get_main_window_handle();
void set_app_instance_handle(void *handle);
void *get_app_instance_handle();

inline bool thread_stack_dump_disabled() { return false; }
