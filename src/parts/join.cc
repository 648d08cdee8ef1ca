#include "parts/join.h"

#include <set>
#include <utility>
#include <vector>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/names.h"
#include "partfile/body_reading.h"
#include "parts/join_proof.h"
#include "platform/dos_time.h"
#include "text/format.h"

namespace ruvo {

namespace {

// Below this a stretch is folded into the checksum before it is written;
// above it the helper folds it while the kernel copies it.
constexpr int64_t OVERLAP_MIN = 64 * 1024;

}  // namespace

// The checks made before the output is created; false when combine is to
// stop for this set, its reason reported.
bool Join::may_join(const PartSet& set, PartTable& table, const std::string& output_name) {
  // The name comes from outside: only its last component is used, and
  // only when it can name a plain file in the current directory.
  if (!usable_output_name(output_name))
    return log_.stop("Can't open ", visible_name(output_name), MessageKind::result);
  // The join still has to read every file that holds a part; the output
  // must not take the place of one of them.
  std::set<std::pair<std::string, std::string>> part_files;
  for (const std::optional<PartRecord>& part : table) {
    part_files.insert({part->path, part->file_name});
  }
  for (const auto& [path, name] : part_files) {
    int handle = platform_.open_read(path);
    if (handle < 0) return log_.stop("Can't open ", name, MessageKind::result);
    bool same = platform_.same_file(handle, output_name);
    platform_.close(handle);
    if (same) {
      return log_.stop("Output would replace a part file:", visible_name(output_name),
                       MessageKind::result);
    }
  }
  if (set.checked() && !lengths_agree(checks_, table))
    return log_.stop(NOT_ONE_TEXT, "  ", MessageKind::caution);
  return true;
}

void Join::run(const PartSet& set, PartTable& table) {
  const std::string output_name(base_name_of(set.name));
  if (!may_join(set, table, output_name)) return ended(Status::failed, false);
  const bool checked = set.checked();
  if (!checked) {
    reporter_.warning(message_of("WARNING!!! File is split with an old version of ruvo",
                                 "  It's not possible to make the checksum control !",
                                 MessageKind::old_version));
  }
  int output = platform_.create_output(output_name);
  if (output < 0) {
    log_.stop("Can't open ", visible_name(output_name), MessageKind::result);
    return ended(Status::failed, false);
  }
  // The proof of a joined text is made beside the copy, from the bytes it
  // reads.
  ProofBeside proof(platform_);
  proof_ = &proof;
  std::optional<bool> checksum_error = copy_parts(output, set, table, output_name);
  if (!checksum_error) return ended(Status::failed, false);
  // A date and time that cannot be set, or are no date, leave the file as
  // it is.
  if (checked && set.date_time && is_real_date(dos_from_value(*set.date_time))) {
    platform_.set_date_time(output, dos_from_value(*set.date_time));
  }
  const std::optional<bool> proved = prove(output, output_name, table, *checksum_error);
  if (!proved) return ended(Status::failed, false);
  if (!close_output(output, output_name, checked && !*checksum_error && *proved)) {
    log_.stop("Error writing in ", visible_name(output_name), MessageKind::result);
    return ended(Status::failed, false);
  }
  if (*checksum_error) return ended(Status::unverified, false);
  if (!*proved) return ended(Status::unverified, false, NOT_ONE_TEXT);
  // Old-version parts are joined without checksums: a regular end that is
  // not verified.
  ended(checked ? Status::succeeded : Status::unverified, true);
  if (options_.joined) {
    Outcome after = options_.joined(closed_name_);
    for (const Message& message : after.messages) log_.report(message);
    log_.worsen(after.status);
  }
}

// Whether the joined output is proved, or has no text to prove; none when
// a part could not be read, the output closed and the reason reported. A
// joined text is good only when it decodes whole: parts of two splits of
// one file share its name, count and date.
std::optional<bool> Join::prove(int output, const std::string& output_name, const PartTable& table,
                                bool checksum_error) {
  if (checksum_error || joined_head_ != START_MARKER) {
    proof_->abandon();
    return true;
  }
  std::string failed_file;
  std::optional<TextProof> proof =
      proof_->running() ? proof_->finish()
                        : prove_joined_text(platform_, table, block_size_, failed_file);
  if (!proof) {
    close_output(output, output_name, false);
    log_.stop("Error reading ", failed_file, MessageKind::result);
    return std::nullopt;
  }
  return *proof != TextProof::disproved;
}

// Copies every body into the output, in part order. Whether a checksum was
// wrong; none when the join stopped, the output closed and the reason
// reported.
std::optional<bool> Join::copy_parts(int output, const PartSet& set, PartTable& table,
                                     const std::string& output_name) {
  const bool checked = set.checked();
  bool checksum_error = false;
  joined_head_.clear();
  for (int k = 1; k <= set.count; ++k) {
    PartRecord& record = *table[static_cast<size_t>(k - 1)];
    reporter_.progress_line(format_text("Join block %d of %d of ", {k, set.count}), set.name);
    const bool good = !checked || checks_.verify(table, static_cast<size_t>(k - 1));
    // The bytes copied must still be those that were checked: a part file
    // changed since then fails as a read would.
    std::optional<uint32_t> expected = checked && good ? record.checksum : record.received;
    Copy copy =
        copy_body(output, record, checked && good ? record.form : BodyForm::as_received, expected);
    if (copy != Copy::done) {
      close_output(output, output_name, false);
      if (copy == Copy::write_failed) {
        log_.stop("Error writing in ", visible_name(output_name), MessageKind::result);
      } else {
        log_.stop(copy == Copy::open_failed ? "Can't open " : "Error reading ", record.file_name,
                  MessageKind::result);
      }
      return std::nullopt;
    }
    for (const std::string& word : record.undone_before) {
      log_.undone(format_text("part %d: ", {k}) + word);
    }
    if (checked && good && record.reading) {
      for (const std::string& word : reading_words(*record.reading)) {
        log_.undone(format_text("part %d: ", {k}) + word);
      }
    }
    if (!good) {
      // What was joined is not the parts' text: there is nothing to prove.
      proof_->abandon();
      checksum_error = true;
      if (!go_on_after_checksum_error(k, record.file_name)) {
        // The answer stops the join; a close that fails too still says
        // that what was written did not reach the disk.
        if (!close_output(output, output_name, false)) {
          log_.stop("Error writing in ", visible_name(output_name), MessageKind::result);
        }
        return std::nullopt;
      }
    }
  }
  return checksum_error;
}

// Copies one body to the output in a form, folding what it writes into a
// checksum that must come to expected, when that is known. Every write is
// checked at once, so that a failure stops the join at the part in which
// it happened.
Join::Copy Join::copy_body(int output, const PartRecord& record, BodyForm form,
                           std::optional<uint32_t> expected) {
  int part = platform_.open_read(record.path);
  if (part < 0) return Copy::open_failed;
  LineEndRestorer restorer(form);
  std::vector<uint8_t> restored;
  bool write_failed = false;
  uint32_t checksum = 0;
  auto write = [&](const uint8_t* data, int64_t n) {
    if (write_checked(output, data, n, checksum)) return true;
    write_failed = true;
    return false;
  };
  if (record.reading && form == record.form) {
    // A body read again is joined, and proved, as its reading gives it.
    const bool whole = read_in_reading(platform_, part, record, *record.reading,
                                       [&](const uint8_t* data, int64_t n) {
                                         proof_->offer(data, n);
                                         return write(data, n);
                                       });
    platform_.close(part);
    if (write_failed) return Copy::write_failed;
    if (!whole || (expected && checksum != *expected)) return Copy::read_failed;
    return Copy::done;
  }
  // The proof decodes the bodies as received.
  bool whole = checks_.read_open_body(part, record, [&](const uint8_t* data, int64_t n) {
    proof_->offer(data, n);
    if (form == BodyForm::as_received) return write(data, n);
    restored.resize(LineEndRestorer::room_for(static_cast<size_t>(n)));
    size_t made = restorer.put(data, static_cast<size_t>(n), restored.data());
    return write(restored.data(), static_cast<int64_t>(made));
  });
  platform_.close(part);
  if (write_failed) return Copy::write_failed;
  if (!whole) return Copy::read_failed;
  uint8_t tail[2];
  size_t made = restorer.finish(tail);
  if (made > 0 && !write(tail, static_cast<int64_t>(made))) return Copy::write_failed;
  if (expected && checksum != *expected) return Copy::read_failed;
  return Copy::done;
}

// Writes n bytes to the output and folds them into checksum, the fold made
// by the helper while the kernel copies a large stretch.
bool Join::write_checked(int output, const uint8_t* data, int64_t n, uint32_t& checksum) {
  if (joined_head_.size() < START_MARKER.size()) {
    joined_head_.append(
        reinterpret_cast<const char*>(data),
        std::min(START_MARKER.size() - joined_head_.size(), static_cast<size_t>(n)));
  }
  auto fold = [&checksum, data, n] {
    checksum = crc32_update(checksum, data, static_cast<size_t>(n));
  };
  if (n < OVERLAP_MIN) {
    fold();
    return platform_.write(output, data, n) == n;
  }
  if (!helper_) helper_.emplace();
  helper_->start(fold);
  const bool written = platform_.write(output, data, n) == n;
  helper_->wait();
  return written;
}

// Whether to go on after part k's checksum was wrong. Without anyone to
// ask, the answer is no: nothing unverified is made silently.
bool Join::go_on_after_checksum_error(int k, const std::string& file_name) {
  return reporter_.ask(
      message_of(format_text("!!! Checksum error in part %d - File: %s", {k, file_name}),
                 "    Continue? (y/n)   ", MessageKind::question));
}

// Closes the output; one that is not verified never replaces a file that
// was already there, but is kept beside it, whether or not it reached the
// disk whole. False when it did not.
bool Join::close_output(int output, const std::string& name, bool verified) {
  ClosedOutput closed = platform_.close_output(output, verified);
  closed_name_ = closed.name.empty() ? name : closed.name;
  log_.wrote(closed.name);
  if (closed.kept_beside(name)) {
    log_.kept_beside(kept_beside_message(name, closed.name));
  }
  return closed.ok;
}

}  // namespace ruvo
