// Reading bytes that the platform shows in place.
//
// The bytes of a view (Platform::read_view) may be the pages of a mapped
// file. Should the file shrink, or its disk fail, while they are looked at,
// reading them faults where read() would have returned less or failed. The
// host's fault handler then puts zeros where those pages were, so that the
// reading goes on, counts the fault against the thread that met it, and
// makes the input's next view fail. The fault signals are never held back
// on any thread (see start_worker_thread), so this holds wherever the bytes
// are read.
//
// A reader that looks at viewed bytes with no further view to come after
// them (a helper thread, or the last block of an input) does so inside
// read_mapped, and takes a false answer for a failed read of the input:
// some of the bytes it saw were not the file's.
#pragma once

#include <atomic>
#include <cstdint>

namespace ruvo {

// The faults met in viewed bytes by this thread so far.
uint32_t mapped_faults();

// Counts a fault for this thread. Safe in a signal handler; called by the
// host's fault handler, and where the kernel, on the thread's behalf, could
// not read viewed bytes (a write from them that failed with EFAULT).
void note_mapped_fault();

// Runs read, which looks at viewed bytes on this thread; false when any of
// them faulted meanwhile.
template <class Read>
bool read_mapped(Read&& read) {
  const uint32_t before = mapped_faults();
  // The handler runs on this thread between two of its instructions: the
  // reads must stay between the two counts.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  read();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return mapped_faults() == before;
}

}  // namespace ruvo
