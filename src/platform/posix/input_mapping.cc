#include "platform/posix/input_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/file_system.h"
#include "platform/mapped_read.h"

namespace ruvo::posix {

namespace {

// The mappings the fault handler answers for. The handler reads the table
// while the program's thread may be changing it, so every field is a
// lock-free atomic; a slot is taken by the program's thread alone (the
// platform's calls are made there) and is free while begin is 0.
constexpr int GUARDED_SLOTS = 16;
struct Guarded {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
Guarded guarded[GUARDED_SLOTS];
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// For the fault handler too: the action it hands other faults to, and the
// page size it rounds a fault's address with, both set once with the
// handler itself.
struct sigaction previous_bus_action {};
uintptr_t page_size = 4096;

// A fault in a guarded mapping, on whichever thread met it: the pages from
// the faulting one to the end of the mapping become zeros, so that the
// instruction that faulted reads a zero when it runs again, and the fault
// is counted for that thread (read_mapped) and for the mapping, whose next
// view fails. Any other fault is handed to the action there was before, which
// meets it again once this returns. mmap is not in the list of
// async-signal-safe calls, but it is one system call that takes no lock of
// the C library.
void on_bus_fault(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guarded& g : guarded) {
    const uintptr_t begin = g.begin.load();
    const uintptr_t end = g.end.load();
    if (begin == 0 || address < begin || address >= end) continue;
    const uintptr_t page = address & ~(page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      g.faulted.store(true);
      note_mapped_fault();
      return;
    }
    break;
  }
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

// Installed with the first mapping, after the program's own handlers, so
// that the crash handler still hears of every fault that is not an input's.
void install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

int take_slot(uintptr_t begin, uintptr_t end) {
  for (int i = 0; i < GUARDED_SLOTS; ++i) {
    Guarded& g = guarded[i];
    if (g.begin.load() != 0) continue;
    g.faulted.store(false);
    g.end.store(end);
    g.begin.store(begin);
    return i;
  }
  return -1;
}

}  // namespace

bool InputMapping::map(int fd, int64_t size, Region& region) {
  if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return false;
  install_fault_handler();
  const size_t length = (static_cast<size_t>(size) + page_size - 1) & ~(page_size - 1);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  const auto begin = reinterpret_cast<uintptr_t>(base);
  const int slot = take_slot(begin, begin + length);
  if (slot < 0) {
    ::munmap(base, length);
    return false;
  }
  // The reader goes through the file once, from its start: the kernel reads
  // ahead of it, and the pages it has passed are worth less than others.
  ::madvise(base, length, MADV_SEQUENTIAL);
  region = Region{static_cast<uint8_t*>(base), length, size, slot};
  return true;
}

void InputMapping::unmap(Region& region) {
  if (region.base == nullptr) return;
  Guarded& g = guarded[region.slot];
  g.begin.store(0);
  g.end.store(0);
  ::munmap(region.base, region.length);
  region = Region{};
}

InputMapping::~InputMapping() {
  for (Region& region : retired_) unmap(region);
  unmap(current_);
}

bool InputMapping::faulted() const {
  if (current_.base != nullptr && guarded[current_.slot].faulted.load()) return true;
  for (const Region& region : retired_) {
    if (guarded[region.slot].faulted.load()) return true;
  }
  return false;
}

int64_t InputMapping::view(int64_t offset, int64_t n, int64_t file_size, const uint8_t*& data) {
  if (faulted()) return -1;
  if (n <= 0 || offset >= file_size) return 0;
  const int64_t end = offset + std::min(n, file_size - offset);
  if (end > current_.file_bytes) {
    Region grown;
    if (!map(fd_, file_size, grown)) return NO_VIEW;
    // The views already taken stay readable until the end. The pages of
    // the old mapping go back at once: they are read in again if looked at.
    if (current_.base != nullptr) {
      ::madvise(current_.base, current_.length, MADV_DONTNEED);
      retired_.push_back(current_);
    }
    current_ = grown;
    dropped_to_ = 0;
  }
  drop_behind(offset);
  data = current_.base + offset;
  return end - offset;
}

// The pages before the oldest of the last views go back: they stay in the
// page cache, and are read in again should the reader look at them again.
void InputMapping::drop_behind(int64_t offset) {
  const auto page = static_cast<int64_t>(page_size);
  starts_[views_++ % KEPT_VIEWS] = offset;
  int64_t keep_from = offset;
  for (int64_t start : starts_) keep_from = std::min(keep_from, start);
  keep_from = keep_from / page * page;
  if (keep_from < dropped_to_) {
    // Sought back: what lies behind the new place was given back already,
    // or is given back as the reader passes it again.
    dropped_to_ = keep_from;
  } else if (keep_from > dropped_to_) {
    // A reader that still works on a view given back (a helper thread
    // behind the others) reads its pages in again: the stretch just behind
    // is given back once more, so that they do not stay.
    const int64_t from = std::max<int64_t>(0, dropped_to_ - REDROP_BYTES);
    ::madvise(current_.base + from, static_cast<size_t>(keep_from - from), MADV_DONTNEED);
    dropped_to_ = keep_from;
  }
}

}  // namespace ruvo::posix
