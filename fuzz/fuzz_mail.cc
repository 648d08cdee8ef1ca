// The reading of mail on the in-memory platform. Each input is a mailbox
// three ways: a saved message (the input as it is), an mbox (behind a
// "From " line) and a Maildir folder (the input cut into messages at each
// form feed). Its reading is decoded and searched for parts; nothing may
// crash, write outside the current directory, leave a file or scratch file
// open, or give a result other than the operations' own. A reading is also
// read twice: the second must be the first byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "fake_platform.h"
#include "fuzz_checks.h"
#include "linked_mime.h"
#include "mail/mail_readings.h"
#include "parts/combine.h"
#include "report/reporter.h"

namespace ruvo::fuzz {
namespace {

using test::FakePlatform;

void prepare(FakePlatform& platform) {
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  platform.add_file("C:/SECRET.TXT", "secret");
}

// The mailbox the input makes of this kind, and the path to read it by.
std::string lay_out(FakePlatform& platform, std::string_view input, int kind) {
  if (kind == 0) {
    platform.add_file("C:/IN/SAVED.EML", std::string(input));
    return "C:/IN/SAVED.EML";
  }
  if (kind == 1) {
    platform.add_file("C:/IN/MBOX", "From IW2XYZ Sat Mar  2 10:00:00 1991\n" + std::string(input));
    return "C:/IN/MBOX";
  }
  for (const char* sub : {"C:/IN/MD", "C:/IN/MD/cur", "C:/IN/MD/new", "C:/IN/MD/tmp"}) {
    platform.add_directory(sub);
  }
  size_t at = 0;
  for (int n = 0; at <= input.size(); ++n) {
    size_t end = input.find('\f', at);
    if (end == std::string_view::npos) end = input.size();
    platform.add_file("C:/IN/MD/new/" + std::to_string(n), std::string(input.substr(at, end - at)));
    at = end + 1;
  }
  return "C:/IN/MD";
}

std::vector<uint8_t> reading_bytes(FakePlatform& platform, const std::string& path) {
  test::LinkedMime mime;
  MailReadings mail(platform, mime);
  std::optional<PartSource> reading = mail.reading_of(path, path);
  require(reading.has_value(), "a read failed on the in-memory platform");
  std::vector<uint8_t> bytes;
  const int handle = platform.open_read(reading->path);
  if (handle < 0) return bytes;
  uint8_t block[4096];
  for (int64_t got; (got = platform.read(handle, block, sizeof block)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  platform.close(handle);
  return bytes;
}

void run_kind(std::string_view input, int kind) {
  FakePlatform platform;
  prepare(platform);
  const std::string path = lay_out(platform, input, kind);
  const FileTree before = snapshot(platform);
  SilentReporter nobody;
  {
    test::LinkedMime mime;
    MailReadings mail(platform, mime);
    std::optional<PartSource> reading = mail.reading_of(path, path);
    require(reading.has_value(), "a read failed on the in-memory platform");
    const int handle = platform.open_read(reading->path);
    if (kind != 2) require(handle >= 0, "the reading cannot be opened");
    if (handle >= 0) {
      Outcome decoded = decode_file(platform, nobody, handle);
      require(!decoded.messages.empty(), "a decode without a result");
    }
    Outcome joined = combine_parts(platform, nobody, {*reading});
    require(!joined.messages.empty(), "a combine without a result");
  }
  require(platform.open_handles() == 0, "a file was left open");
  require(platform.scratches_left() == 0, "a scratch file was left");
  require_only_current_directory_written(before, snapshot(platform), "C:/OUT");
  require(reading_bytes(platform, path) == reading_bytes(platform, path),
          "two readings of one mailbox differ");
}

}  // namespace
}  // namespace ruvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int kind = 0; kind < 3; ++kind) ruvo::fuzz::run_kind(input, kind);
  return 0;
}
