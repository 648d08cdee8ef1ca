#include "recovery/recovery_scan.h"

#include <algorithm>
#include <array>
#include <climits>

#include "codec/names.h"
#include "partfile/part_format.h"

namespace ruvo {

namespace {

using recovery::RecoveryHeader;

// Between the fields of recovery lines stand blanks and line ends.
void skip_separators(PartScanner& in) {
  int c = in.get();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = in.get();
  in.unget(c);
}

bool number(PartScanner& in, int64_t& value) {
  skip_separators(in);
  return in.read_number(value);
}

bool keyword(PartScanner& in, std::string_view word) {
  skip_separators(in);
  return in.read_keyword(word);
}

int small(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, -1, INT_MAX)); }

// "I of R for N parts of file NAME", then "VERSION LENGTH CHECKSUM LONGEST
// SLICE SET DATE".
std::optional<RecoveryHeader> read_fields(PartScanner& in) {
  RecoveryHeader h;
  int64_t index = 0;
  int64_t count = 0;
  int64_t data_parts = 0;
  if (!(number(in, index) && keyword(in, "of") && number(in, count) && keyword(in, "for") &&
        number(in, data_parts) && keyword(in, "parts") && keyword(in, "of") &&
        keyword(in, "file"))) {
    return std::nullopt;
  }
  skip_separators(in);
  if (!in.read_word(h.name, NAME_WORD_LIMIT) || h.name.size() > NAME_WORD_LIMIT) {
    return std::nullopt;
  }
  int64_t values[7] = {};
  for (int64_t& value : values) {
    if (!number(in, value)) return std::nullopt;
  }
  h.index = small(index);
  h.count = small(count);
  h.data_parts = small(data_parts);
  h.version = small(values[0]);
  h.file_length = values[1];
  // Checksums and the date and time are 32-bit values; only their bits
  // count, as in a data part's trailer.
  h.file_checksum = static_cast<uint32_t>(values[2]);
  h.longest = values[3];
  h.slice = values[4];
  h.set_id = static_cast<uint32_t>(values[5]);
  h.date_time = static_cast<int32_t>(static_cast<uint32_t>(values[6]));
  return h;
}

constexpr std::array<std::string_view, 3> BODY_ENDS = {
    recovery::RECOVERY_END_MARKER, recovery::RECOVERY_BEGIN_MARKER, PART_BEGIN_MARKER};

}  // namespace

std::optional<RecoveryPartRecord> read_recovery_part(PartScanner& scanner, int64_t marker_at,
                                                     const std::string& path,
                                                     const std::string& file_name) {
  // The marker's bytes stay while its fields are read, so that the search
  // can go on right after it when they do not.
  scanner.hold(marker_at);
  std::optional<RecoveryHeader> header = read_fields(scanner);
  scanner.release();
  if (!header) return std::nullopt;
  RecoveryPartRecord part{path, file_name, *header, scanner.tell(), 0};
  for (;;) {
    int64_t at = 0;
    const int which = scanner.find_any(BODY_ENDS, at);
    if (which < 0) {
      // The file ends inside the part: what it holds of the body may still
      // serve.
      part.body_end = scanner.tell();
      return part;
    }
    if (which == 0) {
      // End lines count only when their fields agree: the body's
      // characters may spell the marker, never its fields.
      scanner.hold(at);
      std::optional<RecoveryHeader> end = read_fields(scanner);
      scanner.release();
      if (end && *end == part.header) {
        part.body_end = at;
        return part;
      }
      scanner.resume_at(at + 1);
      continue;
    }
    // Another part begins: this one was cut short before it.
    part.body_end = at;
    scanner.resume_at(at);
    return part;
  }
}

}  // namespace ruvo
