// The checks of a part's body against its checksum: as it was received, or
// with the line ends that a mail system changed restored; and whether two
// copies of a part hold the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "partfile/body_reading.h"
#include "partfile/part_record.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

class BodyChecks {
 public:
  BodyChecks(FileSystem& platform, int64_t block_size)
      : platform_(platform), block_size_(std::max<int64_t>(block_size, 1)) {}

  // The checksum of the body as received, kept in the record; none when
  // it cannot be read whole.
  std::optional<uint32_t> received_checksum(PartRecord& record);
  // Where a byte-mode body began on its line in the text that was split,
  // when that is known: 0 to 77 (see parts/rewrap.h).
  using ColumnSource = std::function<std::optional<int>()>;

  // Whether the body matches its checksum, as received or with its line
  // ends restored, or in a reading; the verdict and the form that matches
  // are kept in the record, which may then begin a byte earlier. A body
  // re-wrapped is cut again from the column given, and from each of 0 to
  // 75 where none is.
  bool verify(PartRecord& record, const ColumnSource& column = {});
  // The same for part j + 1 of a set's table: its column follows from the
  // part before it, when that is there and proves.
  bool verify(PartTable& table, size_t j);
  // The column after a body that proves, in the text that was split: its
  // bytes after their last line end; where it holds none, its own start
  // column, from start, and its length.
  std::optional<int> column_after(PartRecord& record, const ColumnSource& start);
  // Whether two records hold the same part: the same checksum and length,
  // and byte for byte the same body.
  bool same_body(PartRecord& a, PartRecord& b);

  // Reads a body in blocks, handing each to use (which says whether to go
  // on); false when it cannot be read whole.
  template <class Use>
  bool read_body(const PartRecord& record, Use use) {
    int handle = platform_.open_read(record.path);
    if (handle < 0) return false;
    bool whole = read_open_body(handle, record, use);
    platform_.close(handle);
    return whole;
  }
  // The same in a file already open.
  template <class Use>
  bool read_open_body(int handle, const PartRecord& record, Use use) {
    if (platform_.seek(handle, record.data_start, SeekFrom::start) != record.data_start) {
      return false;
    }
    // Viewed in place where the platform can, read otherwise.
    FileReader body(platform_, handle, block_size_);
    int64_t remaining = record.data_length;
    while (remaining > 0) {
      const uint8_t* data = body.data();
      int64_t n = std::min(remaining, body.available());
      // The file has become shorter since it was searched, or cannot be
      // read: what is missing would be missing from the output too.
      if (n <= 0) return false;
      if (!use(data, n)) return false;
      body.consume(n);
      remaining -= n;
    }
    return true;
  }

 private:
  // Whether a restored form of the body matches its checksum.
  // signs gets what the body shows of the changes a reading undoes.
  bool restores(PartRecord& record, ReadingSigns& signs);
  // Whether a reading of the body (partfile/part_record.h) that its signs
  // allow matches it, in any form of its line ends; the first that does
  // is kept in the record.
  bool read_again(PartRecord& record, const ReadingSigns& signs, const ColumnSource& column);
  // The column after part j + 1 of a table, once it proves.
  std::optional<int> column_after(PartTable& table, size_t j);
  // Whether a reading proves, or, where columns are given, the reading
  // with the data lines cut again from one of them.
  bool proves(PartRecord& record, BodyReading reading, const std::vector<int>* columns);

  FileSystem& platform_;
  int64_t block_size_;
};

}  // namespace ruvo
