// The fake platform with what the directory and picker tests need besides:
// keys typed one at a time, a look at the screen whenever a key is read,
// scripted diskette statuses, a chosen error from the first search step and
// sizes too large to hold in memory.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "fake_platform.h"

namespace ruvo::test {

class PickerPlatform : public FakePlatform {
 public:
  // When set, each scripted key arrives only once the program has found
  // the keyboard empty after the key before, as when a user waits for the
  // screen; otherwise the whole script is type-ahead.
  bool paced_keys = true;
  // Called whenever the program reads a key, before it gets it.
  std::function<void()> on_read_key;
  // Statuses the next BIOS disk calls answer, before the drive decides.
  std::deque<int> disk_statuses;
  // The DOS error the next first search step answers.
  std::optional<int> find_error;
  // Sizes the search reports for these names instead of their real ones.
  std::map<std::string, int64_t> reported_sizes;

  uint16_t read_key() override {
    if (on_read_key) on_read_key();
    arrived_ = false;
    return FakePlatform::read_key();
  }

  bool key_ready() override {
    if (paced_keys && keys_left() > 0 && !arrived_) {
      arrived_ = true;
      return false;
    }
    return FakePlatform::key_ready();
  }

  int bios_disk(DiskOp op, int drive, int head, int cylinder, int sector,
                uint8_t* sector_buffer) override {
    int status = FakePlatform::bios_disk(op, drive, head, cylinder, sector, sector_buffer);
    if (disk_statuses.empty()) return status;
    status = disk_statuses.front();
    disk_statuses.pop_front();
    return status;
  }

  int find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) override {
    if (find_error) {
      int error = *find_error;
      find_error.reset();
      return error;
    }
    return resize(FakePlatform::find_first(pattern, attribute_mask, found), found);
  }

  int find_next(FindData& found) override { return resize(FakePlatform::find_next(found), found); }

 private:
  int resize(int result, FindData& found) {
    auto it = reported_sizes.find(found.name);
    if (result == error_none && it != reported_sizes.end()) found.size = it->second;
    return result;
  }

  bool arrived_ = true;
};

}  // namespace ruvo::test
