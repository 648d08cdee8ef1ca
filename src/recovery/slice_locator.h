// Where a damaged body is still good: its slices checked against the
// checks that the recovery parts carry, in every line-end form the body
// may have been sent in, first where the sender put them; then looked for
// wherever they moved, in the forms that matched most, and put in place in
// the repair's scratch file.
//
// A body that a mail system changed in a way only its checksum can tell
// (partfile/part_record.h) is read in the reading its signs point to as
// well: a quote prefix on every line or quoted-printable leaves no slice
// as it was sent, and a line lost besides leaves the checksum of every
// reading failed. Each slice is proved by its own check, so that a
// reading the body was never in costs nothing but its pass.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "partfile/body_reading.h"
#include "partfile/line_ends.h"
#include "partfile/part_record.h"
#include "platform/file_system.h"
#include "recovery/recovery_format.h"
#include "recovery/slice_search.h"

namespace ruvo {

// One way of reading a damaged body, checked slice by slice.
struct Reading {
  BodyForm form;
  bool earlier;  // the body taken to begin a byte before its record says
  bool undone;   // read in the body's reading, then made into the form
  LineEndRestorer restorer;
  int64_t slice = 0;      // the slice being checked
  int64_t in_slice = 0;   // its bytes so far
  uint32_t checksum = 0;  // theirs
  int64_t fed = 0;        // bytes of the body so far
  int64_t raw = 0;        // the bytes read, before the form was made
  int64_t made = 0;       // the bytes of the form, as far as the shard or not
  std::vector<bool> good;
  int64_t good_count = 0;
};

// The slices of a damaged body that match their checks, for the reading
// that matches most. A slice counts only when the body reaches as far into
// it as the length the table gives: the zeros past a body's end serve only
// as the padding of its shard, never for bytes that were cut off, so that
// a crafted length cannot make the repair write more than it read.
class SliceLocator {
 public:
  // checks and known hold a check for each slice of the part, and whether
  // it was read.
  SliceLocator(const recovery::RecoveryLayout& layout, int64_t length,
               const std::vector<uint32_t>& checks, const std::vector<bool>& known)
      : layout_(layout), length_(length), checks_(checks), known_(known) {}

  // Reads the body of record in every form, and in the CR forms from the
  // byte before its start too where the header's line end was CR LF (as
  // combine's check does), and in the forms of the reading its record was
  // proved in, when it was. False when it cannot be read.
  bool locate(FileSystem& platform, const PartRecord& record);

  // The reading that matches most slices (the first of those that match
  // as many).
  const Reading& best() const;

  enum class Placed { done, read_failed, write_failed };
  // Once located: looks for the slices wherever they stand, in the reading
  // that matched most, then in the other forms the body differs in while
  // fewer than half of the slices were found, and puts every slice found
  // in place through the placer. A body whose signs point to a reading
  // (parts/body_reading.h) is then located and searched the same way in
  // its forms in that reading, when what was found as received leaves
  // fewer than half of the slices found, or gaps in more than one place
  // (one line's damage leaves one): the signs of quoted-printable or
  // dot-stuffing stand by chance in a large body as received, and its
  // slices cost a pass only where they can tell.
  Placed place(FileSystem& platform, const PartRecord& record, SlicePlacer& placer);
  // Then: the slices found, and those that only pad the shard past the
  // body's length in the table.
  std::vector<bool> placed(const SlicePlacer& placer) const;

 private:
  Reading reading(BodyForm form, bool earlier, bool undone = false) const;
  // Feeds every reading the body's bytes from the handle's position, and
  // signs what they show of the changes a reading undoes.
  bool feed_all(FileSystem& platform, int handle, int64_t left, bool earlier, ReadingSigns& signs);
  // Adds the forms of the body in reading_, each checked in place.
  bool locate_undone(FileSystem& platform, const PartRecord& record);
  void feed(Reading& reading, const uint8_t* bytes, size_t n);
  // The rest of the shard is zero bytes.
  void pad(Reading& reading);
  void end_slice(Reading& reading);
  Placed search_in_order(FileSystem& platform, const PartRecord& record, SlicePlacer& placer,
                         size_t first, int64_t& wanted);
  Placed search(FileSystem& platform, const PartRecord& record, const Reading& reading,
                SlicePlacer& placer, int64_t& wanted);
  // The runs of slices of the body still to be found.
  int64_t gaps(const SlicePlacer& placer) const;
  Placed feed_received(FileSystem& platform, const PartRecord& record, const Reading& reading,
                       MovedSliceSearch& search);
  Placed feed_undone(FileSystem& platform, const PartRecord& record, const Reading& reading,
                     MovedSliceSearch& search);

  const recovery::RecoveryLayout& layout_;
  int64_t length_;
  const std::vector<uint32_t>& checks_;
  const std::vector<bool>& known_;
  std::vector<Reading> readings_;
  // The reading of the body that the undone readings are in, and whether
  // they were read.
  std::optional<BodyReading> reading_;
  bool undone_located_ = false;
};

}  // namespace ruvo
