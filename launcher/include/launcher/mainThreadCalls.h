#pragma once
// Work that other threads hand to the main loop: a mutex and condition
// variable queue that the loop drains once per pass (and whenever it drains
// the launcher's queues). A caller may wait for its work; every wait also
// ends when the launcher stops, so no thread waits on a loop that is gone.
#include <cstdint>
#include <functional>

// Queues `task` for the main thread without waiting; on the main thread it
// is queued too (it runs at the next drain). False once stopped.
bool post_to_main_thread(std::function<void()> task);

// Runs `task` on the main thread and waits until it has run: at once when
// called there, else through the queue. True when it ran. False when the
// launcher stopped first or `timeout_ms` (negative: no limit) passed: a task
// not started yet is then dropped; one already running finishes without
// the caller. So the task must own everything it touches (copies or shared
// state), never the caller's stack.
bool call_on_main_thread(std::function<void()> task, int32_t timeout_ms = -1);

// Main thread: runs every queued task in order; the number run. Tasks
// queued meanwhile run in the same call.
uint32_t run_main_thread_calls();

// The launcher's stop request: wakes every waiting caller (they answer
// false), drops the queued tasks and refuses new ones. Any thread.
void stop_main_thread_calls();
bool main_thread_calls_stopped();
// Accepting tasks again (tests; a launcher never restarts in-process).
void restart_main_thread_calls();

// Called (from the queuing thread) when a task is queued, so a main loop
// sleeping on its own event source wakes up. Null: none.
using main_thread_wake_t = void (*)();
main_thread_wake_t set_main_thread_wake(main_thread_wake_t wake);
