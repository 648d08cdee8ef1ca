// An in-memory platform for tests: files and directories on drives A:, B:
// and C:, scripted keys, an inspectable text buffer, captured standard
// streams, and faults injected on chosen calls.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ruvo::test {

// The file calls whose faults can be injected.
enum class Call { open, create, read, write, seek, get_time, set_time, close, find };

struct FakeFile {
  std::vector<uint8_t> data;
  DosDateTime stamp{0x16AF, 0x63C0};
  uint8_t attribute = ATTR_ARCHIVE;  // ATTR_DIRECTORY for directories
};

// An output closed through close_output (or close), as the platform saw it.
struct OutputClosed {
  std::string name;     // the output's own bare name
  bool replace = true;  // what the caller asked for
  ClosedOutput result;  // with the name the output was given
};

struct FakeDrive {
  bool exists = true;
  bool diskette_present = true;  // A: and B: only
  bool write_protected = false;
  int64_t free_bytes = 1457664;
  std::string current_directory;  // without drive and leading '/'
};

// Cells of a text buffer, the live one or a snapshot; 1-based column and row.
std::string cell_text(const TextBuffer& cells, int column, int row, int length);
uint8_t cell_attribute(const TextBuffer& cells, int column, int row);

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // ---- Setting up the file tree. Paths are "C:/dir/name"; a path without
  // a drive is on C:.
  void add_file(const std::string& path, std::vector<uint8_t> data,
                DosDateTime stamp = DosDateTime{0x16AF, 0x63C0}, uint8_t attribute = ATTR_ARCHIVE);
  void add_file(const std::string& path, const std::string& text,
                DosDateTime stamp = DosDateTime{0x16AF, 0x63C0});
  void add_directory(const std::string& path);
  bool exists(const std::string& path) const;
  // The contents of a file; fails the test (empty) when it does not exist.
  std::vector<uint8_t> file_data(const std::string& path) const;
  std::string file_text(const std::string& path) const;
  DosDateTime file_stamp(const std::string& path) const;
  // Every file (not directory) path, sorted.
  std::vector<std::string> file_paths() const;
  FakeDrive& drive(int number) { return drives_[static_cast<size_t>(number)]; }

  // ---- Keys. Scripted keys come first; once they are used up every read
  // answers fallback_key. key_ready() is true while the script holds keys,
  // and once in a while when it is empty, so that a loop that waits for a
  // key gets the fallback key while a loop that drops type-ahead ends.
  void push_keys(std::initializer_list<uint16_t> keys);
  void push_key(uint16_t key) { keys_.push_back(key); }
  void push_text(const std::string& text);  // each character as its BIOS key
  uint16_t fallback_key = 0x1C0D;
  size_t keys_left() const { return keys_.size(); }
  int keys_read = 0;

  // ---- Faults. The nth call (1-based) of a kind fails; with critical set,
  // the critical-error handler is called first (AX = drive number).
  void fail_call(Call call, int nth, bool critical = false);
  int call_count(Call call) const { return counts_[static_cast<size_t>(call)]; }
  // How many of the injected faults of a kind were met.
  int faults_met(Call call) const { return met_[static_cast<size_t>(call)]; }
  // Every write fails once this many bytes have been written to outputs in
  // all (a disk that fills up).
  std::optional<int64_t> disk_capacity;

  // The call counts of every kind as each output or scratch file was asked
  // for, before that call: where the phases of an operation begin.
  std::vector<std::array<int, 9>> counts_at_create;

  // Every output closed so far, in order.
  std::vector<OutputClosed> closed_outputs;

  // ---- The screen.
  std::string row_text(int row) const;  // the 80 characters of a row
  std::string text_at(int column, int row, int length) const;
  uint8_t attribute_at(int column, int row) const;
  // Snapshot of the whole buffer, to compare before and after.
  TextBuffer cells() const { return buffer_; }

  bool color = true;
  bool is_headless = false;
  bool read_only_current_drive = false;  // the host's read-only mount
  int cursor_column = 1;
  int cursor_row = 1;
  uint8_t cursor_first = 0x06;
  uint8_t cursor_last = 0x07;
  int presents = 0;
  bool display_ended = false;
  std::string out;                                          // standard output
  std::string err;                                          // standard error
  std::vector<std::pair<std::string, std::string>> echoed;  // message box lines
  // Which diskette calls were made: "verify A" and so on.
  std::vector<std::string> disk_calls;

  // ---- Platform.
  // The output directory is a directory of the file tree; one on a
  // write-protected drive cannot be written.
  OutputDirectoryCheck set_output_directory(const std::string& path) override;
  std::string output_path(const std::string& name) override;
  void set_never_replace() override { never_replace_ = true; }
  int open_read(const std::string& path) override;
  int create_output(const std::string& name) override;
  int open_standard_input() override;
  // What is written to it goes to out, with the standard output's lines.
  int open_standard_output() override;
  std::string spool_standard_input() override;
  Scratch create_scratch() override;
  // What standard input holds; nullopt for none.
  std::optional<std::string> standard_input;
  int64_t read(int handle, uint8_t* buffer, int64_t n) override;
  // Files are viewed in place, as the host maps them, unless views is
  // false; standard input never is. A view counts as a read, and its faults
  // are the reads' faults.
  int64_t read_view(int handle, int64_t n, const uint8_t*& data) override;
  bool views = true;
  // As the host's: on any thread, counting as no call, for files that are
  // viewed.
  int64_t read_at(int handle, int64_t offset, uint8_t* buffer, int64_t n) override;
  int64_t write(int handle, const uint8_t* data, int64_t n) override;
  int64_t seek(int handle, int64_t offset, SeekFrom from) override;
  bool get_date_time(int handle, DosDateTime& stamp) override;
  bool set_date_time(int handle, DosDateTime stamp) override;
  bool close(int handle) override;
  ClosedOutput close_output(int handle, bool replace) override;
  void discard_output(int handle) override;
  bool same_file(int handle, const std::string& name) override;
  // By full path, as the host goes by device and inode.
  void keep_unreplaced(const std::string& path) override;
  void begin_run() override { written_.clear(); }
  void done_reading(const std::string& path) override;
  // How many times each full path is kept from being replaced.
  const std::map<std::string, int>& unreplaced() const { return unreplaced_; }
  int find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) override;
  int find_next(FindData& found) override;
  int current_drive() override { return current_drive_; }
  void select_drive(int drive) override;
  std::string current_directory(int drive) override;
  std::string drive_root(int drive) override;
  int64_t free_space(int drive) override;
  int bios_disk(DiskOp op, int drive, int head, int cylinder, int sector,
                uint8_t* sector_buffer) override;
  bool current_drive_write_protected() override { return read_only_current_drive; }
  uint16_t read_key() override;
  bool key_ready() override;
  TextBuffer& text_buffer() override { return buffer_; }
  bool color_display() override { return color; }
  void set_cursor_position(int column, int row) override;
  void get_cursor_position(int& column, int& row) override;
  void set_cursor_type(uint8_t first, uint8_t last) override;
  void present() override { ++presents; }
  void end_display() override { display_ended = true; }
  void echo_message(std::string_view line1, std::string_view line2) override;
  bool headless() override { return is_headless; }
  void write_stdout(std::string_view text) override { out.append(text); }
  void write_stderr(std::string_view text) override { err.append(text); }

  // Open handles left, to check that operations close what they open.
  size_t open_handles() const { return handles_.size(); }
  // Scratch files made so far, and those still there.
  int scratches_made = 0;
  size_t scratches_left() const;

 private:
  struct Handle {
    std::string path;       // the file read, or the output's final path
    std::string temp_path;  // outputs: where they are written until closed
    bool output = false;
    int64_t position = 0;
    bool failed = false;   // outputs: a write failed, which ends the output
    bool stream = false;   // standard input: read once, never sought
    bool scratch = false;  // read and written at path, gone when closed
    bool standard_output = false;
  };

  // Counts a call and tells whether it is to fail (after calling the
  // critical-error handler when asked).
  bool fault(Call call);
  std::string resolve(const std::string& path) const;
  // The full path of a bare name in the output directory.
  std::string output_full_path(const std::string& name) const;
  int drive_of(const std::string& full) const;
  bool drive_readable(int drive) const;
  FakeFile* file(const std::string& full);
  Handle* handle(int number);
  // The path an output of this final path is kept under when nothing may
  // be replaced: its own when free, else the first free of PATH.1, PATH.2...
  std::string free_path(const std::string& full) const;
  // What a finished output closed with replace does with its name.
  enum class Naming { replace, keep_beside, drop };
  Naming naming_of(const Handle& output) const;

  std::map<std::string, FakeFile> files_;        // full paths "C:/a/b"
  std::map<std::string, int> unreplaced_;        // files the run must still read
  std::set<std::string> written_;                // where outputs took a name
  std::optional<std::string> output_directory_;  // its full path and '/'; none for here
  bool never_replace_ = false;
  std::vector<FakeDrive> drives_;
  int current_drive_ = DRIVE_C;
  std::map<int, Handle> handles_;
  int next_handle_ = 5;
  std::deque<uint16_t> keys_;
  int idle_polls_ = 0;
  std::array<int, 9> counts_{};
  std::array<int, 9> met_{};
  std::map<Call, std::set<int>> failures_;
  std::map<Call, std::set<int>> critical_failures_;
  int64_t bytes_written_ = 0;
  TextBuffer buffer_{};
  std::vector<FindData> search_results_;
  size_t search_next_ = 0;
};

}  // namespace ruvo::test
