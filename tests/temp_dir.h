// A fresh directory for a test on the real file system, removed with all
// it holds when the helper goes, and the current directory while the test
// wants it so.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace ruvo::test {

class TempDir {
 public:
  // Makes TMPDIR/PREFIX-XXXXXX. The path is the real one, without links, so
  // that it compares equal to what the host reports as a working directory.
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = std::filesystem::canonical(pattern);
  }

  // Leaves the directory if it was entered, and removes it, directories that
  // a test made unreadable included.
  ~TempDir() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    open_up(path_);
    std::filesystem::remove_all(path_, ignored);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Makes the directory, or one inside it, the current directory until the
  // helper goes; the one before is then current again.
  void enter(const std::filesystem::path& inside = {}) {
    if (previous_.empty()) previous_ = std::filesystem::current_path();
    std::filesystem::current_path(inside.empty() ? path_ : path_ / inside);
  }

 private:
  // Gives the owner every right on dir and the directories below it, so
  // that whoever runs the tests may remove them.
  static void open_up(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    // Error codes throughout: this runs in a destructor.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) open_up(it->path());
    }
  }

  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace ruvo::test
