// Process facts: the main thread's identity, the main window and application handles.
// init_main_thread_id must run on the main thread before is_main_thread is asked.
#include <osApiWrappers/tarsProcess.h>

#include <unistd.h>

#include <atomic>

namespace
{
pthread_t main_thread_id{};
std::atomic<bool> main_thread_recorded{false};
constinit thread_local bool on_main_thread = false;
void *main_window_handle = nullptr;
void *app_instance_handle = nullptr;
} // namespace

int get_process_id() { return int(getpid()); }

void init_main_thread_id()
{
  main_thread_id = pthread_self();
  on_main_thread = true;
  main_thread_recorded.store(true, std::memory_order_release);
}

bool main_thread_known() { return main_thread_recorded.load(std::memory_order_acquire); }

pthread_t get_main_thread_id() { return main_thread_id; }
pthread_t get_current_thread_id() { return pthread_self(); }
bool is_main_thread() { return on_main_thread; }

void set_main_window_handle(void *handle) { main_window_handle = handle; }
void *get_main_window_handle() { return main_window_handle; }
void set_app_instance_handle(void *handle) { app_instance_handle = handle; }
void *get_app_instance_handle() { return app_instance_handle; }
