// Data lines of an encoded text cut again at 76 characters after a gateway
// re-wrapped them at another width: the line ends between data characters
// are dropped and CR LF put after every 76th one. A header or trailer line
// of the text stands on its own line.
//
// A body is cut again from the column its first byte stood at, which a
// byte-mode split may have put anywhere on a line. One reading of the body
// can hand its lines to several cuttings at once, so that the checksums of
// every start column come of one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

// A line of an encoded text that holds no data: its header or its trailer.
bool is_text_field_line(std::string_view line);

// One cutting of the lines again, from a start column: 0 to 75 inside a
// data line, 76 where its CR LF is still to come, 77 where only its LF is.
// What it makes goes to out().
class RewrapCut {
 public:
  explicit RewrapCut(int start_column) : column_(start_column) {}
  virtual ~RewrapCut() = default;
  RewrapCut(const RewrapCut&) = default;
  RewrapCut& operator=(const RewrapCut&) = default;

  // Data characters of a line as received.
  void data(const uint8_t* in, size_t n);
  // A field line: it begins on a line of its own, its bytes as they stand,
  // and then its line end.
  void field_begun();
  void field(const uint8_t* in, size_t n) { out(in, n); }
  void field_ended();
  // The body ended with a line end after the data of a line: that line is
  // ended (unless the body is taken to end inside it), or only its CR
  // written.
  void ended_after_line_end(bool cr_alone = false);
  int column() const { return column_; }

 protected:
  virtual void out(const uint8_t* data, size_t n) = 0;

 private:
  void line_end();
  int column_;
};

// The lines of a body as received, handed to cuttings: each line is told a
// data line or a field line from its first characters.
class RewrapLines {
 public:
  void put(const uint8_t* in, size_t n, std::span<RewrapCut* const> cuts);
  // The body's end; true when its last byte was a line end.
  bool finish(std::span<RewrapCut* const> cuts);

 private:
  enum class Line { undecided, data, field };
  void decide(std::span<RewrapCut* const> cuts);

  Line line_ = Line::undecided;
  std::string start_;  // the line's first characters, until it is told
  bool ended_line_ = false;
};

// Cuts a body again from one start column into bytes.
class Rewrapper {
 public:
  Rewrapper(int start_column, bool ends_inside_line, bool ends_in_cr = false)
      : cut_(start_column), ends_inside_line_(ends_inside_line), ends_in_cr_(ends_in_cr) {}
  void put(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
  // What the body's last line still holds; a body that ends inside a line
  // (a byte-mode cut) gets no line end.
  void finish(std::vector<uint8_t>& out);

 private:
  class Bytes final : public RewrapCut {
   public:
    using RewrapCut::RewrapCut;
    std::vector<uint8_t>* to = nullptr;

   protected:
    void out(const uint8_t* data, size_t n) override { to->insert(to->end(), data, data + n); }
  };
  RewrapLines lines_;
  Bytes cut_;
  bool ends_inside_line_;
  bool ends_in_cr_;
};

// Where a re-wrapped body proves: the start column, and how it ends.
struct RewrapFit {
  int start_column = 0;
  bool ends_inside_line = false;
  bool ends_in_cr = false;
};

// The checksums of a body cut again from each of several start columns,
// ending inside its last line or not, made in one pass.
class RewrapChecksums {
 public:
  explicit RewrapChecksums(const std::vector<int>& start_columns);
  void feed(const uint8_t* data, size_t n);
  // Once the whole body has been fed (and once only): the first cutting,
  // in the order of the columns given and then ending after its last line,
  // inside it or in a CR alone, whose checksum is this one.
  std::optional<RewrapFit> fit(uint32_t checksum);

 private:
  class Checksum final : public RewrapCut {
   public:
    using RewrapCut::RewrapCut;
    uint32_t crc = 0;

   protected:
    void out(const uint8_t* data, size_t n) override;
  };
  std::vector<int> columns_;
  std::vector<Checksum> cuts_;
  std::vector<RewrapCut*> targets_;
  RewrapLines lines_;
};

}  // namespace ruvo
