#include "platform/mapped_read.h"

namespace ruvo {

namespace {

// A lock-free atomic of the thread's own, set up with the thread and with
// no constructor to run: the handler may touch it at any instruction.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
// The program's own executable holds it, at a fixed place in each thread's
// block: reaching it calls nothing, which a signal handler needs.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::atomic<uint32_t> faults{0};

}  // namespace

uint32_t mapped_faults() { return faults.load(std::memory_order_relaxed); }

void note_mapped_fault() { faults.fetch_add(1, std::memory_order_relaxed); }

}  // namespace ruvo
