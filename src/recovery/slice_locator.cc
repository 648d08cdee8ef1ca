#include "recovery/slice_locator.h"

#include <algorithm>

#include "codec/crc32.h"
#include "platform/file_stream.h"
#include "recovery/body_stream.h"

namespace ruvo {

namespace {

// The reading that a body's signs point to: its quote prefix taken away,
// every change undone whose sign it shows, its data lines cut again where
// they look re-wrapped; none when it shows no sign of any.
std::optional<BodyReading> signed_reading(const PartRecord& record, const ReadingSigns& signs) {
  BodyReading reading;
  reading.changes = signs.changes();
  reading.quote_depth = record.quote_depth;
  reading.quote_prefix = record.quote_prefix;
  reading.rewrapped = signs.rewrapped_width();
  if (reading.changes == 0 && reading.quote_depth == 0 && reading.rewrapped == 0) {
    return std::nullopt;
  }
  return reading;
}

}  // namespace

bool SliceLocator::locate(FileSystem& platform, const PartRecord& record) {
  // Text whose line ends became CR alone reads a body that began with an
  // LF (cut from its CR by a byte-mode split) as part of the header's CR
  // LF: only the CR forms can begin a byte earlier, as combine's check has
  // it.
  const bool earlier = record.header_line_end == 2 && record.data_start > 0;
  readings_.push_back(reading(BodyForm::as_received, false));
  for (BodyForm form : RESTORED_FORMS) readings_.push_back(reading(form, false));
  if (earlier) {
    readings_.push_back(reading(BodyForm::cr_restored, true));
    readings_.push_back(reading(BodyForm::cr_restored_last_alone, true));
  }
  int handle = platform.open_read(record.path);
  if (handle < 0) return false;
  ReadingSigns signs(record.quote_depth > 0);
  const int64_t from = record.data_start - (earlier ? 1 : 0);
  const bool whole =
      platform.seek(handle, from, SeekFrom::start) == from &&
      feed_all(platform, handle, record.data_length + (earlier ? 1 : 0), earlier, signs);
  platform.close(handle);
  if (!whole) return false;
  for (Reading& reading : readings_) {
    uint8_t tail[2];
    feed(reading, tail, reading.restorer.finish(tail));
    pad(reading);
  }
  // A body proved in a reading is read in it at once; one whose signs
  // point to a reading only when the body as received leaves slices to
  // find.
  reading_ = record.reading ? record.reading : signed_reading(record, signs);
  return !record.reading || locate_undone(platform, record);
}

bool SliceLocator::feed_all(FileSystem& platform, int handle, int64_t left, bool earlier,
                            ReadingSigns& signs) {
  std::vector<uint8_t> block(static_cast<size_t>(REPAIR_READ_BLOCK));
  std::vector<uint8_t> restored(LineEndRestorer::room_for(block.size()));
  bool first = true;
  while (left > 0) {
    const int64_t n = std::min(left, REPAIR_READ_BLOCK);
    if (!read_fully(platform, handle, block.data(), n)) return false;
    // The byte before the body is the header's.
    const size_t before = first && earlier ? 1 : 0;
    signs.feed(block.data() + before, static_cast<size_t>(n) - before);
    for (Reading& reading : readings_) {
      // Only the readings from the byte before take the block's first
      // byte, when it is that byte.
      const size_t skip = reading.earlier ? 0 : before;
      size_t made =
          reading.restorer.put(block.data() + skip, static_cast<size_t>(n) - skip, restored.data());
      reading.raw += n - static_cast<int64_t>(skip);
      feed(reading, restored.data(), made);
    }
    first = false;
    left -= n;
  }
  return true;
}

bool SliceLocator::locate_undone(FileSystem& platform, const PartRecord& record) {
  undone_located_ = true;
  // A reading takes line ends away, or keeps them: only the forms that
  // changed the body as received can change it in the reading.
  const size_t first = readings_.size();
  readings_.push_back(reading(BodyForm::as_received, false, true));
  for (size_t k = 1; k < first; ++k) {
    const Reading& received = readings_[k];
    if (!received.earlier && received.made != received.raw) {
      readings_.push_back(reading(received.form, false, true));
    }
  }
  int handle = platform.open_read(record.path);
  if (handle < 0) return false;
  // The reading's own bytes, which each form is made of.
  PartRecord undone = record;
  undone.form = BodyForm::as_received;
  std::vector<uint8_t> restored;
  const bool whole =
      read_in_reading(platform, handle, undone, *reading_, [&](const uint8_t* data, int64_t n) {
        restored.resize(LineEndRestorer::room_for(static_cast<size_t>(n)));
        for (size_t k = first; k < readings_.size(); ++k) {
          Reading& reading = readings_[k];
          reading.raw += n;
          feed(reading, restored.data(),
               reading.restorer.put(data, static_cast<size_t>(n), restored.data()));
        }
        return true;
      });
  platform.close(handle);
  if (!whole) return false;
  for (size_t k = first; k < readings_.size(); ++k) {
    uint8_t tail[2];
    feed(readings_[k], tail, readings_[k].restorer.finish(tail));
    pad(readings_[k]);
  }
  return true;
}

const Reading& SliceLocator::best() const {
  const Reading* best = &readings_.front();
  for (const Reading& reading : readings_) {
    if (reading.good_count > best->good_count) best = &reading;
  }
  return *best;
}

SliceLocator::Placed SliceLocator::place(FileSystem& platform, const PartRecord& record,
                                         SlicePlacer& placer) {
  int64_t wanted = 0;
  const size_t received = readings_.size();
  Placed placed = search_in_order(platform, record, placer, 0, wanted);
  // The body in its reading, when it has not been read so yet and the body
  // as received leaves slices that a line's damage does not explain: fewer
  // than half found, or gaps in more than one place.
  if (placed != Placed::done || !reading_ || undone_located_ || placer.found_count() >= wanted) {
    return placed;
  }
  if (2 * placer.found_count() >= wanted && gaps(placer) <= 1) return Placed::done;
  if (!locate_undone(platform, record)) return Placed::read_failed;
  return search_in_order(platform, record, placer, received, wanted);
}

// Searches the readings from `first` on, those that matched most in place
// first, while fewer than half of the slices were found.
SliceLocator::Placed SliceLocator::search_in_order(FileSystem& platform, const PartRecord& record,
                                                   SlicePlacer& placer, size_t first,
                                                   int64_t& wanted) {
  std::vector<const Reading*> order;
  for (size_t k = first; k < readings_.size(); ++k) order.push_back(&readings_[k]);
  std::stable_sort(order.begin(), order.end(), [](const Reading* a, const Reading* b) {
    return a->good_count > b->good_count;
  });
  for (const Reading* reading : order) {
    // A form that changed no byte reads as the body was received.
    if (!reading->earlier && reading->form != BodyForm::as_received &&
        reading->made == reading->raw) {
      continue;
    }
    const Placed placed = search(platform, record, *reading, placer, wanted);
    if (placed != Placed::done) return placed;
    if (!placer.end_pass()) return Placed::write_failed;
    if (2 * placer.found_count() >= wanted) break;
  }
  return Placed::done;
}

int64_t SliceLocator::gaps(const SlicePlacer& placer) const {
  int64_t gaps = 0;
  bool in_gap = false;
  const int64_t body_slices = (length_ + layout_.slice() - 1) / layout_.slice();
  for (int64_t s = 0; s < body_slices; ++s) {
    if (!known_[static_cast<size_t>(s)]) continue;
    const bool lost = !placer.found(s);
    if (lost && !in_gap) ++gaps;
    in_gap = lost;
  }
  return gaps;
}

SliceLocator::Placed SliceLocator::search(FileSystem& platform, const PartRecord& record,
                                          const Reading& reading, SlicePlacer& placer,
                                          int64_t& wanted) {
  MovedSliceSearch search(layout_, length_, checks_, known_, placer);
  wanted = search.wanted();
  const Placed fed = reading.undone ? feed_undone(platform, record, reading, search)
                                    : feed_received(platform, record, reading, search);
  if (fed != Placed::done) return fed;
  return search.finish() ? Placed::done : Placed::write_failed;
}

SliceLocator::Placed SliceLocator::feed_received(FileSystem& platform, const PartRecord& record,
                                                 const Reading& reading, MovedSliceSearch& search) {
  const int64_t early = reading.earlier ? 1 : 0;
  BodyStream body(record.path, record.data_start - early, record.data_length + early, reading.form);
  std::vector<uint8_t> block(static_cast<size_t>(REPAIR_READ_BLOCK));
  for (int64_t left = reading.made; left > 0;) {
    const int64_t n = std::min(left, REPAIR_READ_BLOCK);
    if (!body.read(platform, block.data(), n)) return Placed::read_failed;
    if (!search.feed(block.data(), static_cast<size_t>(n))) return Placed::write_failed;
    left -= n;
  }
  return Placed::done;
}

// The body in its reading, made into the reading's form as the join would
// make it.
SliceLocator::Placed SliceLocator::feed_undone(FileSystem& platform, const PartRecord& record,
                                               const Reading& reading, MovedSliceSearch& search) {
  int handle = platform.open_read(record.path);
  if (handle < 0) return Placed::read_failed;
  PartRecord in_form = record;
  in_form.form = reading.form;
  int64_t left = reading.made;
  bool placed = true;
  const bool whole =
      read_in_reading(platform, handle, in_form, *reading_, [&](const uint8_t* data, int64_t n) {
        const int64_t take = std::min(n, left);
        left -= take;
        placed = search.feed(data, static_cast<size_t>(take));
        return placed && left > 0;
      });
  platform.close(handle);
  if (!placed) return Placed::write_failed;
  return whole || left == 0 ? Placed::done : Placed::read_failed;
}

std::vector<bool> SliceLocator::placed(const SlicePlacer& placer) const {
  std::vector<bool> good = placer.found_slices();
  // The zeros that pad the shard past the body stand for no byte of it.
  for (int64_t s = (length_ + layout_.slice() - 1) / layout_.slice(); s < layout_.slices(); ++s) {
    const auto k = static_cast<size_t>(s);
    if (!known_[k] || checks_[k] == 0) good[k] = true;
  }
  return good;
}

Reading SliceLocator::reading(BodyForm form, bool earlier, bool undone) const {
  Reading r{form, earlier, undone, LineEndRestorer(form), 0, 0, 0, 0, 0, 0, {}, 0};
  r.good.assign(static_cast<size_t>(layout_.slices()), false);
  return r;
}

void SliceLocator::feed(Reading& reading, const uint8_t* bytes, size_t n) {
  reading.made += static_cast<int64_t>(n);
  while (n > 0 && reading.slice < layout_.slices()) {
    const int64_t room = layout_.slice_bytes(reading.slice) - reading.in_slice;
    const size_t take = std::min(n, static_cast<size_t>(room));
    reading.checksum = crc32_update(reading.checksum, bytes, take);
    reading.in_slice += static_cast<int64_t>(take);
    reading.fed += static_cast<int64_t>(take);
    bytes += take;
    n -= take;
    if (reading.in_slice == layout_.slice_bytes(reading.slice)) end_slice(reading);
  }
}

// Zero bytes leave a checksum begun at 0 as it is: a slice that lies wholly
// past the body's end has checksum 0.
void SliceLocator::pad(Reading& reading) {
  while (reading.slice < layout_.slices()) {
    const int64_t room = layout_.slice_bytes(reading.slice) - reading.in_slice;
    reading.checksum = crc32_shift(reading.checksum, static_cast<uint64_t>(room));
    end_slice(reading);
  }
}

void SliceLocator::end_slice(Reading& reading) {
  const auto s = static_cast<size_t>(reading.slice);
  const int64_t reaches =
      std::min(reading.slice * layout_.slice() + layout_.slice_bytes(reading.slice), length_);
  if (known_[s] && checks_[s] == reading.checksum && reading.fed >= reaches) {
    reading.good[s] = true;
    ++reading.good_count;
  }
  ++reading.slice;
  reading.in_slice = 0;
  reading.checksum = 0;
}

}  // namespace ruvo
