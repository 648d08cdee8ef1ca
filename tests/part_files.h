// What the tests of split share: the parts' paths, and their bodies read
// back with each header and trailer checked byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "fake_platform.h"
#include "platform/dos_time.h"

namespace ruvo::test {

inline std::string part_path(const std::string& stem, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03d", number);
  return "C:/" + stem + suffix;
}

inline int32_t checksum_of(const std::string& body) {
  uint32_t c = 0;
  for (char ch : body) c = crc32_update(c, static_cast<uint8_t>(ch));
  return static_cast<int32_t>(c);
}

// Reads part `number` of `count` back: checks its header and trailer byte
// for byte (the checksum against its body) and gives its body.
inline std::string body_of(const FakePlatform& platform, const std::string& stem, int number,
                           int count, const std::string& name, int32_t date_time) {
  std::string text = platform.file_text(part_path(stem, number));
  std::string where = " of file " + name;
  std::string header =
      "_begin_of_part_ " + std::to_string(number) + " of " + std::to_string(count) + where + "\r\n";
  size_t trailer_at = text.rfind("_end_of_part_ ");
  if (text.compare(0, header.size(), header) != 0 || trailer_at == std::string::npos ||
      trailer_at < header.size()) {
    ADD_FAILURE() << "part " << number << " is not framed: " << text.substr(0, 80);
    return "";
  }
  std::string body = text.substr(header.size(), trailer_at - header.size());
  EXPECT_EQ(text.substr(trailer_at), "_end_of_part_ " + std::to_string(number) + " of " +
                                         std::to_string(count) + where + " 2 " +
                                         std::to_string(checksum_of(body)) + " " +
                                         std::to_string(date_time) + "\r\n")
      << "part " << number;
  return body;
}

inline std::vector<std::string> bodies_of(const FakePlatform& platform, const std::string& stem,
                                          int count, const std::string& name, int32_t date_time) {
  std::vector<std::string> bodies;
  for (int i = 1; i <= count; ++i) {
    bodies.push_back(body_of(platform, stem, i, count, name, date_time));
  }
  return bodies;
}

inline std::string lines(int count, int length) {
  std::string line(static_cast<size_t>(length - 2), 'x');
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

inline const DosDateTime STAMP = make_dos_date_time(1991, 5, 15, 12, 0, 0);
inline const int32_t STAMP_VALUE = 380592128;

}  // namespace ruvo::test
