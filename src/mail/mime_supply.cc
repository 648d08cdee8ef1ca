/*
 * Finds the MIME module beside the running program and loads it with dlopen() at the first
 * request. installed_mime_module() builds the path from the program's own, and MimeModule::mime()
 * keeps the outcome of the single attempt, table or null, for later calls.
 */
#include "mail/mime_supply.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace ruvo {

namespace {

// The path of the running program's file, links resolved.
std::string program_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 the call only stores the size needed, which the second call then uses.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  return realpath(path.data(), resolved) != nullptr ? std::string(resolved) : std::string();
#else
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink() neither ends the path with a null nor reports that it was cut, so a completely
  // filled buffer is taken as a cut path.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  return std::string(path.data(), static_cast<size_t>(n));
#endif
}

}  // namespace

std::string installed_mime_module() {
  const std::string program = program_path();
  const size_t slash = program.rfind('/');
  if (program.empty() || program[0] != '/' || slash == std::string::npos) return {};
  return program.substr(0, slash + 1) + RUVO_MIME_MODULE_FROM_PROGRAM;
}

const RuvoMimeInterface* MimeModule::mime() {
  if (!tried_) {
    // Set before loading, so that a failure is neither tried nor warned about again.
    tried_ = true;
    std::string why;
    table_ = load(why);
    if (table_ == nullptr && warn_) {
      warn_("the reading of mail as MIME cannot be loaded (" + why +
            "): mailboxes are searched as they stand");
    }
  }
  return table_;
}

const RuvoMimeInterface* MimeModule::load(std::string& why) const {
  // dlopen() would look for a bare name in the system's library folders and for a relative path
  // from the current directory.
  if (path_.empty() || path_[0] != '/') {
    why = "the program's own folder is unknown";
    return nullptr;
  }
  // The module stays loaded until the program ends: the MIME library
  // registers types that cannot be taken back.
  void* module = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : "not found";
    return nullptr;
  }
  auto entry = reinterpret_cast<RuvoMimeEntry>(dlsym(module, RUVO_MIME_ENTRY));
  const RuvoMimeInterface* table = entry != nullptr ? entry() : nullptr;
  // Version and size must both match before any function in the table is called, since a different
  // layout would put other pointers at those places.
  if (table == nullptr || table->version != RUVO_MIME_VERSION ||
      table->size != sizeof(RuvoMimeInterface)) {
    why = path_ + ": not this program's module";
    return nullptr;
  }
  return table;
}

}  // namespace ruvo
