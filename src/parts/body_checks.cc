#include "parts/body_checks.h"

#include <cstring>
#include <vector>

#include "codec/candidate_readings.h"
#include "codec/crc32.h"
#include "codec/encoded_format.h"

namespace ruvo {

std::optional<uint32_t> BodyChecks::received_checksum(PartRecord& record) {
  if (!record.received) {
    uint32_t crc = 0;
    if (read_body(record, [&](const uint8_t* data, int64_t n) {
          crc = crc32_update(crc, data, static_cast<size_t>(n));
          return true;
        })) {
      record.received = crc;
    }
  }
  return record.received;
}

bool BodyChecks::verify(PartRecord& record) {
  if (record.verdict) return *record.verdict;
  record.verdict = false;
  std::optional<uint32_t> received = received_checksum(record);
  if (received && *received == record.checksum) {
    record.form = BodyForm::as_received;
    record.verdict = true;
    return true;
  }
  ReadingSigns signs(record.quote_depth > 0);
  if (restores(record, signs) || read_again(record, signs)) return true;
  // Text whose line ends became CR alone reads a body that began with an
  // LF (cut from its CR by a byte-mode split) as part of the header's
  // line end: the body may begin a byte earlier.
  if (record.header_line_end != 2) return false;
  PartRecord earlier = record;
  --earlier.data_start;
  ++earlier.data_length;
  earlier.received.reset();
  ReadingSigns signs_earlier(record.quote_depth > 0);
  if (!restores(earlier, signs_earlier)) return false;
  record = earlier;
  return true;
}

bool BodyChecks::restores(PartRecord& record, ReadingSigns& signs) {
  RestoredChecksums restored;
  if (!read_body(record, [&](const uint8_t* data, int64_t n) {
        restored.feed(data, static_cast<size_t>(n));
        signs.feed(data, static_cast<size_t>(n));
        return true;
      })) {
    return false;
  }
  for (BodyForm form : RESTORED_FORMS) {
    if (restored.checksum(form) == record.checksum) {
      record.form = form;
      record.verdict = true;
      return true;
    }
  }
  return false;
}

// A quoted part is read with its quote prefixes taken away, alone and
// then with each change undone, before the readings that keep them.
bool BodyChecks::read_again(PartRecord& record, const ReadingSigns& signs) {
  std::vector<BodyReading> quotings = {BodyReading{}};
  if (record.quote_depth > 0) {
    quotings.insert(quotings.begin(),
                    BodyReading{0, record.quote_depth, record.quote_prefix, 0, 0, false});
    if (proves(record, quotings.front())) return true;
  }
  for (const BodyReading& quoting : quotings) {
    for (unsigned changes : PART_CANDIDATE_CHANGES) {
      if ((changes & signs.changes()) != changes) continue;
      BodyReading reading = quoting;
      reading.changes = changes;
      if (proves(record, reading)) return true;
    }
  }
  const int width = signs.rewrapped_width();
  if (width == 0) return false;
  for (const BodyReading& quoting : quotings) {
    if (proves_rewrapped(record, quoting, width)) return true;
  }
  return false;
}

bool BodyChecks::proves(PartRecord& record, const BodyReading& reading) {
  int handle = platform_.open_read(record.path);
  if (handle < 0) return false;
  PartRecord read = record;
  read.form = BodyForm::as_received;
  uint32_t crc = 0;
  RestoredChecksums restored;
  const bool whole =
      read_in_reading(platform_, handle, read, reading, [&](const uint8_t* data, int64_t n) {
        crc = crc32_update(crc, data, static_cast<size_t>(n));
        restored.feed(data, static_cast<size_t>(n));
        return true;
      });
  platform_.close(handle);
  if (!whole) return false;
  std::optional<BodyForm> matched;
  if (crc == record.checksum) {
    matched = BodyForm::as_received;
  } else if (reading.rewrapped == 0) {
    for (BodyForm form : RESTORED_FORMS) {
      if (!matched && restored.checksum(form) == record.checksum) matched = form;
    }
  }
  if (!matched) return false;
  record.form = *matched;
  record.reading = reading;
  record.verdict = true;
  return true;
}

// A re-wrapped body is cut again from the column of its first byte: 0 for
// a body of whole lines, any other where a byte-mode split cut a line.
bool BodyChecks::proves_rewrapped(PartRecord& record, BodyReading reading, int widest) {
  reading.rewrapped = widest;
  for (int column = 0; column < DATA_LINE_LENGTH; ++column) {
    reading.start_column = column;
    for (bool inside : {false, true}) {
      reading.ends_inside_line = inside;
      if (proves(record, reading)) return true;
    }
  }
  return false;
}

bool BodyChecks::same_body(PartRecord& a, PartRecord& b) {
  if (a.data_length != b.data_length || a.checksum != b.checksum) return false;
  std::optional<uint32_t> crc_a = received_checksum(a);
  std::optional<uint32_t> crc_b = received_checksum(b);
  if (!crc_a || !crc_b || *crc_a != *crc_b) return false;
  // Equal checksums: the bytes themselves decide.
  int64_t compared = 0;
  bool same = true;
  int other = platform_.open_read(b.path);
  if (other < 0 || platform_.seek(other, b.data_start, SeekFrom::start) != b.data_start) {
    if (other >= 0) platform_.close(other);
    return false;
  }
  StreamBuffer theirs = make_stream_buffer(block_size_);
  bool whole = read_body(a, [&](const uint8_t* data, int64_t n) {
    int64_t got = 0;
    while (got < n) {
      int64_t m = platform_.read(other, theirs.get(), n - got);
      if (m <= 0 || std::memcmp(theirs.get(), data + got, static_cast<size_t>(m)) != 0) {
        same = false;
        return false;
      }
      got += m;
    }
    compared += n;
    return true;
  });
  platform_.close(other);
  return whole && same && compared == a.data_length;
}

}  // namespace ruvo
