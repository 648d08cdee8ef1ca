// What every fuzz target checks after running the program on its input:
// a broken promise ends the run at once with a message, so that libFuzzer
// saves the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"

namespace ruvo::fuzz {

[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool condition, std::string_view what) {
  if (!condition) broken(what);
}

// Every file of the fake tree with its bytes.
using FileTree = std::map<std::string, std::vector<uint8_t>>;

inline FileTree snapshot(const test::FakePlatform& platform) {
  FileTree tree;
  for (const std::string& path : platform.file_paths()) tree[path] = platform.file_data(path);
  return tree;
}

// A path directly inside directory (given as "C:/OUT").
inline bool directly_in(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/' && path.find('/', directory.size() + 1) == std::string::npos;
}

// Outputs go into the current directory and nowhere else: every file outside
// it is as it was and every new file lies in it. (A temporary left behind
// shows as a handle left open, which every target checks.)
inline void require_only_current_directory_written(const FileTree& before, const FileTree& after,
                                                   const std::string& current_directory) {
  for (const auto& [path, data] : before) {
    if (directly_in(path, current_directory)) continue;
    auto it = after.find(path);
    require(it != after.end(), "a file outside the current directory vanished: " + path);
    require(it->second == data, "a file outside the current directory changed: " + path);
  }
  for (const auto& [path, data] : after) {
    if (before.count(path) == 0) {
      require(directly_in(path, current_directory),
              "a file was written outside the current directory: " + path);
    }
  }
}

// Text meant for the user's terminal carries no control character but the
// line end, so that nothing taken from a file can steer the terminal.
inline void require_printable(std::string_view text, std::string_view what) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == '\n') continue;
    require(u >= 0x20 && u != 0x7F, std::string(what) + " holds a control character");
  }
}

}  // namespace ruvo::fuzz
