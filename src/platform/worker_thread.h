// Threads that help the program's own thread with pure computation.
#pragma once

#include <functional>
#include <thread>

namespace ruvo {

// Starts a thread running body with every signal that can be held back
// held back for its whole life, so that the program's handlers always run
// on its own thread, where it can keep them out of a step half made.
// Throws std::system_error when the system gives no thread.
std::thread start_worker_thread(std::function<void()> body);

// The processors the system offers, at least 1.
int processor_count();

}  // namespace ruvo
