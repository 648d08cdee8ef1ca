// Threads that help the program's own thread with pure computation.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ruvo {

// Starts a thread running body with every signal that can be held back
// held back for its whole life, so that the program's handlers always run
// on its own thread, where it can keep them out of a step half made. The
// faults (SIGBUS, SIGSEGV, SIGFPE, SIGILL) are the exception: they reach the
// thread that meets them, where a fault in a mapped input is turned into a
// failed read (platform/mapped_read.h).
// Throws std::system_error when the system gives no thread.
std::thread start_worker_thread(std::function<void()> body);

// The processors this process may run on, at least 1.
int processor_count();

// One helper thread that runs one task at a time beside the caller, for
// work that can overlap a system call: start() hands it a task, wait()
// returns once the task has run. Without a thread (a single processor, or
// none to be had) start() runs the task at once.
class Helper {
 public:
  Helper();
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void start(std::function<void()> task);
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;  // set while a task waits or runs
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ruvo
