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

void set_main_window_handle(void *handle);
void *get_main_window_handle();
void set_app_instance_handle(void *handle);
void *get_app_instance_handle();

inline bool thread_stack_dump_disabled() { return false; }
