#include "platform/worker_thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace ruvo {
namespace {

TEST(Helper, RunsEachTaskBeforeWaitReturns) {
  Helper helper;
  std::vector<int> done;
  for (int i = 0; i < 100; ++i) {
    helper.start([&done, i] { done.push_back(i); });
    helper.wait();
    ASSERT_EQ(done.size(), static_cast<size_t>(i + 1));
  }
  helper.wait();  // with no task waiting, at once
}

// The program's handlers must run on its own thread: a helper holds every
// signal back, and the caller's mask is as it was. A fault is the
// exception: held back, it would end the program without its handler.
TEST(WorkerThread, HoldsSignalsBackAndLeavesTheCallersMask) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  bool blocked = false;
  bool faults_held = true;
  std::thread t = start_worker_thread([&blocked, &faults_held] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    faults_held = false;
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) {
      faults_held = faults_held || sigismember(&mask, fault) == 1;
    }
  });
  t.join();
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(faults_held);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

}  // namespace
}  // namespace ruvo
