// Line ends restored in a part body that a mail system changed on the way:
// CR LF turned into LF alone, or into CR alone. A body is joined in the form
// whose checksum matches the one its trailer carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvo {

enum class BodyForm {
  as_received,
  // Every LF without a CR before it becomes CR LF.
  lf_restored,
  // The same, but a first byte LF stays alone: a cut in the middle of a
  // line end puts its CR at the end of the part before.
  lf_restored_first_alone,
  // Every CR without an LF after it becomes CR LF.
  cr_restored,
  // The same, but a last byte CR stays alone: its LF begins the next part.
  cr_restored_last_alone,
};

constexpr std::array<BodyForm, 4> RESTORED_FORMS = {
    BodyForm::lf_restored, BodyForm::lf_restored_first_alone, BodyForm::cr_restored,
    BodyForm::cr_restored_last_alone};

// Turns a body, given in pieces of any size, into one of its forms.
class LineEndRestorer {
 public:
  explicit LineEndRestorer(BodyForm form);

  // The most bytes put() writes for n bytes read.
  static constexpr size_t room_for(size_t n) { return 2 * n + 2; }
  // Writes the form of the next n bytes of the body to out, which has
  // room_for(n) bytes; returns how many were written.
  size_t put(const uint8_t* in, size_t n, uint8_t* out);
  // Writes what the body's end still holds back (a CR that waited for the
  // byte after it); returns how many bytes, at most 2.
  size_t finish(uint8_t* out);

 private:
  BodyForm form_;
  bool after_cr_;            // the byte before was a CR (LF forms)
  bool pending_cr_ = false;  // a CR waits for the byte after it (CR forms)
};

// The checksums of every restored form of a body, given in pieces. The
// two LF forms differ only in a first LF, the two CR forms only in a last
// CR, so each pair is restored once.
class RestoredChecksums {
 public:
  RestoredChecksums();
  void feed(const uint8_t* data, size_t n);
  // The checksum of a form, once the whole body has been fed.
  uint32_t checksum(BodyForm form);

 private:
  static constexpr size_t PIECE = 16 * 1024;
  LineEndRestorer lf_;
  LineEndRestorer cr_;
  std::vector<uint8_t> out_;
  uint32_t lf_checksum_ = 0;
  uint64_t lf_length_ = 0;
  uint32_t cr_checksum_ = 0;
  // What the CR form's end added: 2 for a CR that became CR LF, else 0.
  size_t cr_tail_ = 0;
  bool begun_ = false;
  bool began_with_lf_ = false;
  bool finished_ = false;
};

}  // namespace ruvo
