#include "platform/worker_thread.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#define RUVO_POSIX_SIGNALS 1
#endif

namespace ruvo {

std::thread start_worker_thread(std::function<void()> body) {
#ifdef RUVO_POSIX_SIGNALS
  // A new thread takes the mask of the thread that starts it: everything is
  // held back around the start, and the caller's own mask comes back after.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  struct Restore {
    sigset_t* saved;
    ~Restore() { pthread_sigmask(SIG_SETMASK, saved, nullptr); }
  } restore{&saved};
#endif
  return std::thread(std::move(body));
}

int processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace ruvo
