#include "platform/worker_thread.h"

#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#define RUVO_POSIX_SIGNALS 1
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace ruvo {

std::thread start_worker_thread(std::function<void()> body) {
#ifdef RUVO_POSIX_SIGNALS
  // A new thread takes the mask of the thread that starts it: everything
  // else is held back around the start, and the caller's own mask comes
  // back after. A fault is the thread's own and is met where it faults: held
  // back, the kernel would end the program at once instead of running the
  // handler (the one that lets a mapped input shrink, or the crash handler).
  sigset_t held;
  sigset_t saved;
  sigfillset(&held);
  for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&held, fault);
  pthread_sigmask(SIG_SETMASK, &held, &saved);
  struct Restore {
    sigset_t* saved;
    ~Restore() { pthread_sigmask(SIG_SETMASK, saved, nullptr); }
  } restore{&saved};
#endif
  return std::thread(std::move(body));
}

int processor_count() {
#ifdef __linux__
  // The processors this process may run on, which taskset or a container
  // may have cut down from those the machine has: helpers beyond them only
  // take turns with the program's thread.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

Helper::Helper() {
  if (processor_count() < 2) return;
  try {
    thread_ = start_worker_thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: every task runs on the caller's.
  }
}

Helper::~Helper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Helper::start(std::function<void()> task) {
  if (!thread_.joinable()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
  }
  changed_.notify_all();
}

void Helper::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !task_; });
}

void Helper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || task_; });
    if (!task_) return;
    lock.unlock();
    task_();
    lock.lock();
    task_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace ruvo
