// What one run has written and what it must still read, so that no output
// of the run takes the place of either. Files are known by identity (device
// and inode): the same file reached by another path, a symbolic link or
// another hard link is the same file.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::posix {

class RunFiles {
 public:
  // The file at path is still to be read: no output replaces it until
  // release(path) has been called as often. A path that names nothing is
  // passed over.
  void keep(const std::string& path);
  void release(const std::string& path);

  // The output open on fd now stands under a name of its own.
  void wrote(int fd);
  // What the run wrote so far is no longer its own: a new run begins.
  void forget_written() { written_.clear(); }
  // From now on no file is replaced: each output is kept beside it.
  void never_replace() { never_replace_ = true; }

  // What an output open on fd, finished and verified, may do with its
  // name at path.
  enum class Naming {
    replace,      // take it, replacing whatever is there
    keep_beside,  // leave the file there and take a free name beside it
    drop,         // go: the file there is this run's own, byte for byte
  };
  Naming naming(int fd, const std::string& path) const;

 private:
  using Identity = std::pair<dev_t, ino_t>;
  static std::vector<Identity> identities_of(const std::string& path);
  std::map<Identity, int> kept_;  // with how many calls keep it
  std::set<Identity> written_;
  bool never_replace_ = false;
};

}  // namespace ruvo::posix
