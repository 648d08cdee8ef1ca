#include "parts/body_checks.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "codec/candidate_readings.h"
#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "partfile/rewrap.h"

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

bool BodyChecks::verify(PartRecord& record, const ColumnSource& column) {
  if (record.verdict) return *record.verdict;
  record.verdict = false;
  std::optional<uint32_t> received = received_checksum(record);
  if (received && *received == record.checksum) {
    record.form = BodyForm::as_received;
    record.verdict = true;
    return true;
  }
  ReadingSigns signs(record.quote_depth > 0);
  if (restores(record, signs) || read_again(record, signs, column)) return true;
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

bool BodyChecks::verify(PartTable& table, size_t j) {
  return verify(*table[j], [&]() -> std::optional<int> {
    // The first part begins the text.
    if (j == 0) return 0;
    return column_after(table, j - 1);
  });
}

std::optional<int> BodyChecks::column_after(PartTable& table, size_t j) {
  if (!table[j] || !verify(table, j)) return std::nullopt;
  return column_after(*table[j], [&]() -> std::optional<int> {
    const std::optional<BodyReading>& reading = table[j]->reading;
    if (reading && reading->rewrapped > 0) return reading->start_column;
    // A body without a line end began where the one before it ended.
    if (j == 0) return 0;
    return column_after(table, j - 1);
  });
}

std::optional<int> BodyChecks::column_after(PartRecord& record, const ColumnSource& start) {
  if (!verify(record)) return std::nullopt;
  int64_t after_line_end = 0;
  bool line_ended = false;
  auto count = [&](const uint8_t* data, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        line_ended = true;
        after_line_end = 0;
      } else {
        ++after_line_end;
      }
    }
  };
  bool whole = false;
  if (record.reading) {
    int handle = platform_.open_read(record.path);
    if (handle < 0) return std::nullopt;
    whole = read_in_reading(platform_, handle, record, *record.reading,
                            [&](const uint8_t* data, int64_t n) {
                              count(data, n);
                              return true;
                            });
    platform_.close(handle);
  } else {
    LineEndRestorer restorer(record.form);
    std::vector<uint8_t> restored;
    whole = read_body(record, [&](const uint8_t* data, int64_t n) {
      restored.resize(LineEndRestorer::room_for(static_cast<size_t>(n)));
      count(restored.data(),
            static_cast<int64_t>(restorer.put(data, static_cast<size_t>(n), restored.data())));
      return true;
    });
    uint8_t tail[2];
    count(tail, static_cast<int64_t>(restorer.finish(tail)));
  }
  if (!whole) return std::nullopt;
  if (!line_ended) {
    const std::optional<int> from = start ? start() : std::nullopt;
    if (!from) return std::nullopt;
    after_line_end += *from;
  }
  // Past a data line and its line end the body ended inside a header or
  // trailer line, where no data line is cut.
  if (after_line_end > DATA_LINE_LENGTH + 1) return std::nullopt;
  return static_cast<int>(after_line_end);
}

// A quoted part is read with its quote prefixes taken away, alone and
// then with each change undone, before the readings that keep them. A
// body whose data lines look re-wrapped is cut again in each of those
// passes too, its cut tried after the reading itself.
bool BodyChecks::read_again(PartRecord& record, const ReadingSigns& signs,
                            const ColumnSource& column) {
  const bool rewrapped = signs.rewrapped_width() > 0;
  std::vector<int> columns;
  if (rewrapped) {
    // The part before says where the body began; only without it is
    // every column of a data line tried.
    const std::optional<int> known = column ? column() : std::nullopt;
    if (known) {
      columns.push_back(*known);
    } else {
      for (int c = 0; c < DATA_LINE_LENGTH; ++c) columns.push_back(c);
    }
  }
  std::vector<BodyReading> quotings = {BodyReading{}};
  if (record.quote_depth > 0) {
    quotings.insert(quotings.begin(),
                    BodyReading{0, record.quote_depth, record.quote_prefix, 0, 0, false});
  }
  for (const BodyReading& quoting : quotings) {
    for (size_t i = 0; i <= std::size(PART_CANDIDATE_CHANGES); ++i) {
      const unsigned changes = i == 0 ? 0 : PART_CANDIDATE_CHANGES[i - 1];
      if ((changes & signs.changes()) != changes) continue;
      // The body as received was checked already.
      if (changes == 0 && quoting.quote_depth == 0 && !rewrapped) continue;
      BodyReading reading = quoting;
      reading.changes = changes;
      if (proves(record, reading, rewrapped ? &columns : nullptr)) return true;
    }
  }
  return false;
}

bool BodyChecks::proves(PartRecord& record, BodyReading reading, const std::vector<int>* columns) {
  int handle = platform_.open_read(record.path);
  if (handle < 0) return false;
  UndoneSource source(platform_, handle, record.data_start, reading.changes, reading.quote_depth);
  source.end_at(record.data_start + record.data_length);
  source.begin_at_line_start();
  uint32_t crc = 0;
  RestoredChecksums restored;
  std::optional<RewrapChecksums> cut_again;
  if (columns) cut_again.emplace(*columns);
  // The width the lines have in this reading.
  ReadingSigns widths(false);
  int64_t got = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    got = source.next_block(64 * 1024, data);
    if (got <= 0) break;
    const auto n = static_cast<size_t>(got);
    crc = crc32_update(crc, data, n);
    restored.feed(data, n);
    if (cut_again) {
      cut_again->feed(data, n);
      widths.feed(data, n);
    }
  }
  platform_.close(handle);
  if (got < 0) return false;
  std::optional<BodyForm> matched;
  if (crc == record.checksum) matched = BodyForm::as_received;
  for (BodyForm form : RESTORED_FORMS) {
    if (!matched && restored.checksum(form) == record.checksum) matched = form;
  }
  if (!matched && cut_again && widths.rewrapped_width() > 0) {
    if (std::optional<RewrapFit> fit = cut_again->fit(record.checksum)) {
      reading.rewrapped = widths.rewrapped_width();
      reading.start_column = fit->start_column;
      reading.ends_inside_line = fit->ends_inside_line;
      reading.ends_in_cr = fit->ends_in_cr;
      matched = BodyForm::as_received;
    }
  }
  if (!matched) return false;
  record.form = *matched;
  record.reading = reading;
  record.verdict = true;
  return true;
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
