/*
 * Keeps files, drives, keys and the screen in memory for tests, and makes chosen calls fail by
 * their number. resolve turns a path into one full form such as C:/DIR/NAME, the key under which a
 * file on a drive is stored, so lookups by path depend on it. A handle number leads to a record of
 * path, position and kind. An output is written under a temporary key and gets its name in
 * close_output, which replaces a file, keeps the output beside it or drops it. File calls such as
 * read and write pass through fault, which counts them.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/keys.h"

namespace ruvo::test {

// Standard input and its spooled copy are kept under names that no path on a
// drive resolves to.
const std::string STANDARD_INPUT_KEY = "\x01standard input";
const std::string SPOOLED_INPUT_KEY = "\x02spooled standard input";

FakePlatform::FakePlatform() : drives_(10) {
  // Drives 0 to 2, that is A, B and C, exist; the other seven are known letters without a drive
  // behind them.
  for (size_t i = 0; i < drives_.size(); ++i) drives_[i].exists = i <= 2;
  drives_[DRIVE_C].free_bytes = 100 * 1024 * 1024;
  // A screen cell is two bytes, the character and then its attribute, so the loop steps by two.
  for (size_t i = 0; i < buffer_.size(); i += 2) {
    buffer_[i] = ' ';
    buffer_[i + 1] = 0x07;
  }
}

// ---- The file tree.

std::string FakePlatform::resolve(const std::string& path) const {
  // With the current directory DIR/SUB on C, ..\A.TXT becomes DIR/SUB/../A.TXT and then
  // C:/DIR/A.TXT. The drive letter is made upper case; the names keep their case, so lookups tell
  // a.txt from A.TXT.
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  int drive = current_drive_;
  if (p.size() >= 2 && p[1] == ':') {
    drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A';
    p = p.substr(2);
  }
  // A drive letter the platform does not have (any byte can stand before
  // the ':') resolves to a path on no drive, which every call refuses.
  const bool known_drive = drive >= 0 && drive < static_cast<int>(drives_.size());
  std::string full;
  if (p.empty() || p[0] != '/') {
    // A drive's current directory is kept without drive letter or leading slash, and is empty at
    // the root. The index is checked first because an unknown letter would reach outside drives_.
    const std::string cwd =
        known_drive ? drives_[static_cast<size_t>(drive)].current_directory : std::string();
    full = cwd.empty() ? p : cwd + "/" + p;
  } else {
    full = p.substr(1);
  }
  // Normalise "." and ".." components.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "..") {
      // A .. at the root has nothing to remove and is ignored, so a path cannot climb above its
      // drive.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out(1, static_cast<char>('A' + drive));
  out += ":";
  for (const auto& part : parts) out += "/" + part;
  // The root alone ends in a slash. Its three characters, as in C:/, are how set_output_directory
  // and find_first recognise it.
  if (parts.empty()) out += "/";
  return out;
}

int FakePlatform::drive_of(const std::string& full) const {
  // Undoes the letter made in resolve. The cast to unsigned keeps bytes above 127 from turning
  // negative: byte 200 gives 135, an index outside the drives, which drive_readable refuses.
  return static_cast<unsigned char>(full[0]) - 'A';
}

bool FakePlatform::drive_readable(int drive) const {
  if (drive < 0 || drive >= static_cast<int>(drives_.size())) return false;
  const FakeDrive& d = drives_[static_cast<size_t>(drive)];
  // Drives 0 and 1 also need a diskette in them; from drive 2 on, existing is enough.
  return d.exists && (drive > 1 || d.diskette_present);
}

void FakePlatform::add_file(const std::string& path, std::vector<uint8_t> data, DosDateTime stamp,
                            uint8_t attribute) {
  std::string full = resolve(path);
  // Parent directories come into being as needed.
  for (size_t slash = full.find('/', 3); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    FakeFile dir;
    dir.attribute = ATTR_DIRECTORY;
    files_.emplace(full.substr(0, slash), dir);
  }
  files_[full] = FakeFile{std::move(data), stamp, attribute};
}

void FakePlatform::add_file(const std::string& path, const std::string& text, DosDateTime stamp) {
  add_file(path, std::vector<uint8_t>(text.begin(), text.end()), stamp);
}

void FakePlatform::add_directory(const std::string& path) {
  add_file(path, std::vector<uint8_t>{}, DosDateTime{0x16AF, 0x63C0}, ATTR_DIRECTORY);
}

bool FakePlatform::exists(const std::string& path) const {
  return files_.count(resolve(path)) != 0;
}

std::vector<uint8_t> FakePlatform::file_data(const std::string& path) const {
  auto it = files_.find(resolve(path));
  if (it == files_.end()) {
    // A missing file fails the test here but lets it run on with empty data. file_stamp, in
    // contrast, gives a default stamp without a failure.
    ADD_FAILURE() << "no file " << resolve(path);
    return {};
  }
  return it->second.data;
}

std::string FakePlatform::file_text(const std::string& path) const {
  auto data = file_data(path);
  return std::string(data.begin(), data.end());
}

DosDateTime FakePlatform::file_stamp(const std::string& path) const {
  auto it = files_.find(resolve(path));
  return it == files_.end() ? DosDateTime{} : it->second.stamp;
}

std::vector<std::string> FakePlatform::file_paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, f] : files_) {
    // Standard input and its spooled copy are no files on a drive.
    if (f.attribute != ATTR_DIRECTORY && path != STANDARD_INPUT_KEY && path != SPOOLED_INPUT_KEY) {
      paths.push_back(path);
    }
  }
  return paths;
}

FakeFile* FakePlatform::file(const std::string& full) {
  auto it = files_.find(full);
  return it == files_.end() ? nullptr : &it->second;
}

FakePlatform::Handle* FakePlatform::handle(int number) {
  auto it = handles_.find(number);
  return it == handles_.end() ? nullptr : &it->second;
}

// ---- Faults.

void FakePlatform::fail_call(Call call, int nth, bool critical) {
  (critical ? critical_failures_ : failures_)[call].insert(nth);
}

// Numbers count from 1 for each kind of call, and failed calls count too. After
// fail_call(Call::write, 2) the first write passes, the second fails and the third passes again.
// met_ counts the faults that were really reached. A number set both ways fails as critical.
bool FakePlatform::fault(Call call) {
  int n = ++counts_[static_cast<size_t>(call)];
  if (critical_failures_[call].count(n) != 0) {
    ++met_[static_cast<size_t>(call)];
    // The error names the current drive, whichever drive the call itself was about.
    raise_critical_error(static_cast<uint16_t>(current_drive_));
    return true;
  }
  if (failures_[call].count(n) == 0) return false;
  ++met_[static_cast<size_t>(call)];
  return true;
}

// ---- Files.

int FakePlatform::open_standard_input() {
  if (!standard_input) return -1;
  // The input is moved into a stored file so that read works on it as on others. It is then set to
  // empty text, not to no value, so a second open succeeds and reads nothing.
  files_[STANDARD_INPUT_KEY].data.assign(standard_input->begin(), standard_input->end());
  // What has been read of standard input is gone.
  standard_input = "";
  int number = next_handle_++;
  handles_[number] = Handle{STANDARD_INPUT_KEY, "", false, 0, false, true};
  return number;
}

std::string FakePlatform::spool_standard_input() {
  if (!standard_input) return "";
  files_[SPOOLED_INPUT_KEY].data.assign(standard_input->begin(), standard_input->end());
  standard_input = "";
  return SPOOLED_INPUT_KEY;
}

// Scratch files are kept under names that no path on a drive resolves to.
const std::string SCRATCH_KEY = "\x03scratch ";

FakePlatform::Scratch FakePlatform::create_scratch() {
  // The counts are saved before this create is itself counted, so an entry shows the calls made up
  // to then.
  counts_at_create.push_back(counts_);
  if (fault(Call::create)) return {};
  std::string key = SCRATCH_KEY + std::to_string(++scratches_made);
  files_[key] = FakeFile{};
  int number = next_handle_++;
  // The one key is both path and temp_path: read looks a scratch file up by the first and write by
  // the second, and both must reach the same bytes.
  Handle h{key, key, false, 0, false};
  h.scratch = true;
  handles_[number] = h;
  return Scratch{number, key};
}

size_t FakePlatform::scratches_left() const {
  size_t left = 0;
  // rfind with position 0 tests whether the key starts with the prefix, without searching further.
  for (const auto& entry : files_) left += entry.first.rfind(SCRATCH_KEY, 0) == 0 ? 1 : 0;
  return left;
}

int FakePlatform::open_read(const std::string& path) {
  if (fault(Call::open)) return -1;
  // These names are raw keys from spool_standard_input and create_scratch. They are matched before
  // resolve, which would turn them into paths on a drive where nothing is stored.
  if ((path == SPOOLED_INPUT_KEY || path.rfind(SCRATCH_KEY, 0) == 0) && files_.count(path) != 0) {
    int number = next_handle_++;
    handles_[number] = Handle{path, "", false, 0, false};
    return number;
  }
  std::string full = resolve(path);
  int drive = drive_of(full);
  if (!drive_readable(drive)) {
    // A drive that exists but holds no diskette raises the critical error; a drive that does not
    // exist just fails the open.
    if (drive >= 0 && drive < static_cast<int>(drives_.size()) &&
        drives_[static_cast<size_t>(drive)].exists) {
      raise_critical_error(static_cast<uint16_t>(drive));
    }
    return -1;
  }
  FakeFile* f = file(full);
  if (f == nullptr || f->attribute == ATTR_DIRECTORY) return -1;
  int number = next_handle_++;
  handles_[number] = Handle{full, "", false, 0, false};
  return number;
}

OutputDirectoryCheck FakePlatform::set_output_directory(const std::string& path) {
  const std::string full = resolve(path);
  const int drive = drive_of(full);
  if (!drive_readable(drive)) return OutputDirectoryCheck::missing;
  // A drive's root is a directory without an entry of its own.
  const bool root = full.size() == 3 && full.ends_with(":/");
  const FakeFile* entry = root ? nullptr : file(full);
  if (!root && entry == nullptr) return OutputDirectoryCheck::missing;
  if (!root && entry->attribute != ATTR_DIRECTORY) return OutputDirectoryCheck::not_a_directory;
  if (drives_[static_cast<size_t>(drive)].write_protected) {
    return OutputDirectoryCheck::not_writable;
  }
  // The trailing slash lets output_full_path append a name directly. It is set after the checks
  // have passed, so a refused directory leaves the earlier choice in force.
  output_directory_ = root ? full : full + "/";
  return OutputDirectoryCheck::usable;
}

std::string FakePlatform::output_full_path(const std::string& name) const {
  // Without an output directory the name resolves against the current one. output_path differs in
  // that case: it returns the name as given.
  return output_directory_ ? *output_directory_ + name : resolve(name);
}

std::string FakePlatform::output_path(const std::string& name) {
  return output_directory_ ? *output_directory_ + name : name;
}

int FakePlatform::open_standard_output() {
  if (fault(Call::create)) return -1;
  int number = next_handle_++;
  Handle h;
  h.standard_output = true;
  handles_[number] = h;
  return number;
}

int FakePlatform::create_output(const std::string& name) {
  counts_at_create.push_back(counts_);
  if (fault(Call::create)) return -1;
  // An output is a bare name in the output directory; a name with a slash in it is refused.
  if (name.empty() || name.find('/') != std::string::npos) return -1;
  std::string full = output_full_path(name);
  int drive = drive_of(full);
  if (!drive_readable(drive)) {
    raise_critical_error(static_cast<uint16_t>(drive));
    return -1;
  }
  if (drives_[static_cast<size_t>(drive)].write_protected) {
    raise_critical_error(static_cast<uint16_t>(drive));
    return -1;
  }
  FakeFile* existing = file(full);
  if (existing != nullptr && existing->attribute == ATTR_DIRECTORY) return -1;
  // The data grow under a key of their own, so a file of the final name stays untouched until the
  // close. With next handle 5, C:/A.RVO is written as C:/A.RVO.ruvo-tmp5; the handle number keeps
  // two outputs of one name apart.
  std::string temp = full + ".ruvo-tmp" + std::to_string(next_handle_);
  files_[temp] = FakeFile{{}, DosDateTime{0x16AF, 0x63C0}, ATTR_ARCHIVE};
  int number = next_handle_++;
  handles_[number] = Handle{full, temp, true, 0, false};
  return number;
}

int64_t FakePlatform::read(int number, uint8_t* buffer, int64_t n) {
  Handle* h = handle(number);
  // An unknown handle is refused before fault is asked, so it does not use up a call number.
  if (h == nullptr || fault(Call::read)) return -1;
  FakeFile* f = file(h->output ? h->temp_path : h->path);
  if (f == nullptr) return -1;
  auto size = static_cast<int64_t>(f->data.size());
  // With 10 bytes and position 8, a read of 5 takes 2. A seek may have gone past the end: at
  // position 12 the difference is -2, and the outer bound makes it 0, an end of file and not an
  // error.
  int64_t take = std::max<int64_t>(0, std::min(n, size - h->position));
  if (take > 0) std::memcpy(buffer, f->data.data() + h->position, static_cast<size_t>(take));
  h->position += take;
  return take;
}

int64_t FakePlatform::read_view(int number, int64_t n, const uint8_t*& data) {
  Handle* h = handle(number);
  if (h == nullptr) return -1;
  // Answered before fault, so a refused view is not counted as a read and the read that may follow
  // keeps its number.
  if (!views || h->output || h->stream) return NO_VIEW;
  if (fault(Call::read)) return -1;
  FakeFile* f = file(h->path);
  if (f == nullptr) return -1;
  auto size = static_cast<int64_t>(f->data.size());
  int64_t take = std::max<int64_t>(0, std::min(n, size - h->position));
  // The pointer leads into the stored file itself, without a copy, so it holds as long as those
  // bytes are neither changed nor erased. The bound keeps it at most one past the end when the
  // position lies beyond.
  data = f->data.data() + std::min(h->position, size);
  h->position += take;
  return take;
}

// Nothing here is changed: helper threads read beside the program's, and
// the files stay as they are while a handle reads them.
int64_t FakePlatform::read_at(int number, int64_t offset, uint8_t* buffer, int64_t n) {
  const auto it = handles_.find(number);
  if (it == handles_.end() || offset < 0 || n < 0) return -1;
  const Handle& h = it->second;
  // fault is left out here because it changes the counters: failures set for Call::read do not
  // reach this method. The handle's position is neither used nor moved.
  if (!views || h.output || h.stream) return NO_VIEW;
  const auto found = files_.find(h.path);
  if (found == files_.end()) return -1;
  const std::vector<uint8_t>& data = found->second.data;
  const auto size = static_cast<int64_t>(data.size());
  const int64_t take = std::max<int64_t>(0, std::min(n, size - offset));
  if (take > 0) std::memcpy(buffer, data.data() + offset, static_cast<size_t>(take));
  return take;
}

// As the host's write-behind does, an output's first failed write ends it:
// every byte after it is dropped, so that the file holds what was written
// before the failure, and the output is closed as one that failed. A
// scratch file is written directly, each write on its own.
int64_t FakePlatform::write(int number, const uint8_t* data, int64_t n) {
  Handle* h = handle(number);
  if (h == nullptr || !(h->output || h->scratch || h->standard_output)) return -1;
  if (fault(Call::write)) {
    // An output remembers the failure and refuses its later writes; for a scratch file output is
    // false, so its next write can succeed.
    h->failed = h->output;
    return -1;
  }
  if (h->standard_output) {
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return n;
  }
  FakeFile* f = file(h->temp_path);
  if (f == nullptr || h->failed) return -1;
  int64_t take = n;
  // The capacity is shared by outputs and scratch files, and erasing a file gives nothing back.
  // With 100000 allowed and 99990 written, a write of 64 stores 10 bytes and then returns -1.
  if (disk_capacity) take = std::max<int64_t>(0, std::min(n, *disk_capacity - bytes_written_));
  auto end = static_cast<size_t>(h->position + take);
  // The file grows but is not cut, so a write after a seek back overwrites in place. Growing fills
  // a gap left by a seek past the end with zeros.
  if (f->data.size() < end) f->data.resize(end);
  if (take > 0) std::memcpy(f->data.data() + h->position, data, static_cast<size_t>(take));
  h->position += take;
  bytes_written_ += take;
  if (take != n) {
    h->failed = h->output;
    return -1;
  }
  return n;
}

int64_t FakePlatform::seek(int number, int64_t offset, SeekFrom from) {
  Handle* h = handle(number);
  if (h == nullptr || fault(Call::seek) || h->stream) return -1;
  FakeFile* f = file(h->output ? h->temp_path : h->path);
  if (f == nullptr) return -1;
  int64_t base = from == SeekFrom::start     ? 0
                 : from == SeekFrom::current ? h->position
                                             : static_cast<int64_t>(f->data.size());
  // A place before the start is refused and the position stays as it was; a place beyond the end
  // is accepted.
  if (base + offset < 0) return -1;
  h->position = base + offset;
  return h->position;
}

bool FakePlatform::get_date_time(int number, DosDateTime& stamp) {
  Handle* h = handle(number);
  if (h == nullptr || fault(Call::get_time)) return false;
  FakeFile* f = file(h->output ? h->temp_path : h->path);
  if (f == nullptr) return false;
  stamp = f->stamp;
  return true;
}

bool FakePlatform::set_date_time(int number, DosDateTime stamp) {
  Handle* h = handle(number);
  if (h == nullptr || h->standard_output || fault(Call::set_time)) return false;
  // An output's stamp goes to its temporary file and moves with it when close_output gives it its
  // name, so it must be set before the close.
  FakeFile* f = file(h->output ? h->temp_path : h->path);
  if (f == nullptr) return false;
  f->stamp = stamp;
  return true;
}

bool FakePlatform::close(int number) { return close_output(number, true).ok; }

void FakePlatform::discard_output(int number) {
  auto it = handles_.find(number);
  if (it == handles_.end()) return;
  // The output vanishes without taking a name: no close is counted, nothing is added to
  // closed_outputs, and a file of the final name stays.
  if (it->second.output) files_.erase(it->second.temp_path);
  if (it->second.scratch) files_.erase(it->second.path);
  handles_.erase(it);
}

ClosedOutput FakePlatform::close_output(int number, bool replace) {
  auto it = handles_.find(number);
  if (it == handles_.end()) return {};
  // The record is copied and the handle removed before the fault is looked at, so a failed close
  // frees the number as well. A second close of it finds nothing and returns an empty result.
  Handle h = it->second;
  handles_.erase(it);
  bool failed = fault(Call::close);
  if (h.scratch) files_.erase(h.path);
  if (!h.output) return ClosedOutput{!failed, ""};
  // The output takes a name whatever happened, so that what was written is
  // kept as the file system got it. A file it replaces hands its read-only
  // bit on, as the host's permission bits are.
  // One whose writes or close failed did not reach the disk whole: it never
  // takes the place of a file already there, and its close is not ok. (The
  // host learns at the close of the last writes its write-behind made; a
  // failed close here stands for those.)
  failed = failed || h.failed;
  const std::string own_name = h.path.substr(h.path.rfind('/') + 1);
  std::string final_path = h.path;
  // naming_of is asked for a whole output that may replace; a failed one, or one closed with
  // replace false, goes straight to keep_beside.
  switch (replace && !failed ? naming_of(h) : Naming::keep_beside) {
    case Naming::drop:
      files_.erase(h.temp_path);
      // The file already there has the same bytes, so the close reports success under that file's
      // name.
      closed_outputs.push_back(OutputClosed{own_name, replace, ClosedOutput{true, own_name}});
      return closed_outputs.back().result;
    case Naming::keep_beside:
      // free_path returns the path itself when it is free, so a failed output still gets its plain
      // name if no file holds it. If BIG.RVO exists, it becomes BIG.RVO.1.
      final_path = free_path(h.path);
      break;
    case Naming::replace:
      break;
  }
  // From here on naming_of treats this path as the run's own, so a later output of the same name
  // does not replace it.
  written_.insert(final_path);
  auto node = files_.extract(h.temp_path);
  if (!node.empty()) {
    auto old = files_.find(final_path);
    if (old != files_.end()) {
      node.mapped().attribute |= old->second.attribute & ATTR_READ_ONLY;
      // The old entry must go before the insert: a node whose key is taken would not be inserted,
      // and the new data would be lost. Its read-only bit is read first for the same reason.
      files_.erase(old);
    }
    node.key() = final_path;
    files_.insert(std::move(node));
  }
  ClosedOutput closed{!failed, final_path.substr(final_path.rfind('/') + 1)};
  closed_outputs.push_back(OutputClosed{own_name, replace, closed});
  return closed;
}

std::string FakePlatform::free_path(const std::string& full) const {
  if (files_.count(full) == 0) return full;
  for (int k = 1;; ++k) {
    std::string candidate = full;
    candidate += '.';
    candidate += std::to_string(k);
    if (files_.count(candidate) == 0) return candidate;
  }
}

// As the host's, but by full path: a file the run must still read, or one
// it wrote, is not replaced; a byte-for-byte copy of the latter goes.
FakePlatform::Naming FakePlatform::naming_of(const Handle& output) const {
  auto there = files_.find(output.path);
  if (there == files_.end()) return Naming::replace;
  // Asked before written_, so a file still to be read is kept even when the run wrote it itself.
  if (unreplaced_.count(output.path) != 0) return Naming::keep_beside;
  if (written_.count(output.path) == 0)
    return never_replace_ ? Naming::keep_beside : Naming::replace;
  auto own = files_.find(output.temp_path);
  return own != files_.end() && own->second.data == there->second.data ? Naming::drop
                                                                       : Naming::keep_beside;
}

void FakePlatform::keep_unreplaced(const std::string& path) {
  std::string full = resolve(path);
  // A count, not a flag: a file announced twice must be done twice before it may be replaced. A
  // path without a file is not entered.
  if (files_.count(full) != 0) ++unreplaced_[full];
}

void FakePlatform::done_reading(const std::string& path) {
  auto it = unreplaced_.find(resolve(path));
  // The entry is erased at 0 because naming_of asks whether the key is present, not what its count
  // is.
  if (it != unreplaced_.end() && --it->second == 0) unreplaced_.erase(it);
}

bool FakePlatform::same_file(int number, const std::string& name) {
  Handle* h = handle(number);
  // Compares the input's full path with the one the output would take, so two spellings of a path,
  // or an output directory, are taken into account.
  return h != nullptr && !h->output && h->path == output_full_path(name);
}

// ---- Directory search.

int FakePlatform::find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) {
  // The matches are gathered in one go and find_next walks the list, so files made or removed
  // meanwhile do not change it. There is one list: a new search ends the one before.
  search_results_.clear();
  search_next_ = 0;
  if (fault(Call::find)) return error_critical;
  std::string dir_pattern = pattern;
  std::replace(dir_pattern.begin(), dir_pattern.end(), '\\', '/');
  size_t slash = dir_pattern.rfind('/');
  // The directory part of the pattern selects where to look; the entries there are then sifted by
  // the mask alone.
  std::string dir = slash == std::string::npos ? "" : dir_pattern.substr(0, slash + 1);
  std::string full_dir = resolve(dir.empty() ? "." : dir);
  int drive = drive_of(full_dir);
  if (!drive_readable(drive)) {
    if (drive >= 0 && drive < static_cast<int>(drives_.size()) &&
        drives_[static_cast<size_t>(drive)].exists) {
      raise_critical_error(static_cast<uint16_t>(drive));
      return error_critical;
    }
    return error_path_not_found;
  }
  bool root = full_dir.size() == 3;
  if (!root) {
    FakeFile* d = file(full_dir);
    if (d == nullptr || d->attribute != ATTR_DIRECTORY) return error_path_not_found;
    if ((attribute_mask & ATTR_DIRECTORY) != 0) {
      search_results_.push_back(FindData{ATTR_DIRECTORY, d->stamp, 0, "."});
      search_results_.push_back(FindData{ATTR_DIRECTORY, d->stamp, 0, ".."});
    }
  }
  std::string prefix = root ? full_dir : full_dir + "/";
  for (const auto& [path, f] : files_) {
    // The slash at the end of the prefix keeps C:/AB/X out of a search in C:/A. A further slash in
    // the rest of the name means a deeper level, which is skipped next.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos || name.find(".ruvo-tmp") != std::string::npos)
      continue;
    // DOS finds ordinary files always, and files with the hidden, system or
    // directory bits only when the mask asks for them.
    uint8_t special = f.attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_VOLUME);
    // Each special bit needs its place in the mask: a hidden directory is found when both bits are
    // asked for.
    if ((special & ~attribute_mask) != 0) continue;
    search_results_.push_back(
        FindData{f.attribute, f.stamp, static_cast<int64_t>(f.data.size()), name});
  }
  if (search_results_.empty()) return error_no_more_files;
  found = search_results_[search_next_++];
  return error_none;
}

int FakePlatform::find_next(FindData& found) {
  if (fault(Call::find)) return error_critical;
  if (search_next_ >= search_results_.size()) return error_no_more_files;
  found = search_results_[search_next_++];
  return error_none;
}

// ---- Drives.

void FakePlatform::select_drive(int drive) {
  if (drive >= 0 && drive < static_cast<int>(drives_.size()) &&
      drives_[static_cast<size_t>(drive)].exists) {
    current_drive_ = drive;
  }
}

std::string FakePlatform::current_directory(int drive) {
  // Here and in free_space 0 means the current drive and 1 means A, while select_drive, drive_root
  // and bios_disk count from 0 for A.
  int d = drive == 0 ? current_drive_ : drive - 1;
  if (d < 0 || d >= static_cast<int>(drives_.size())) return "";
  return drives_[static_cast<size_t>(d)].current_directory;
}

std::string FakePlatform::drive_root(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":/";
}

int64_t FakePlatform::free_space(int drive) {
  int d = drive == 0 ? current_drive_ : drive - 1;
  if (!drive_readable(d)) return -1;
  return drives_[static_cast<size_t>(d)].free_bytes;
}

int FakePlatform::bios_disk(DiskOp op, int drive, int head, int cylinder, int sector,
                            uint8_t* sector_buffer) {
  static const char* names[] = {"", "", "read", "write", "verify"};
  // Noted before the checks, so refused calls are listed too. A read of head 0, cylinder 39,
  // sector 1 on drive 0 gives "read A 0/39/1"; the two empty names fill the places below read,
  // which is 2.
  disk_calls.push_back(std::string(names[static_cast<int>(op)]) + " " +
                       static_cast<char>('A' + drive) + " " + std::to_string(head) + "/" +
                       std::to_string(cylinder) + "/" + std::to_string(sector));
  if (drive < 0 || drive > 1 || !drives_[static_cast<size_t>(drive)].exists) return 0x01;
  const FakeDrive& d = drives_[static_cast<size_t>(drive)];
  if (!d.diskette_present) return 0x80;  // time-out: drive not ready
  if (op == DiskOp::write && d.write_protected) return 0x03;
  // A read fills 512 bytes, so the caller's buffer must hold that many. A write or verify leaves
  // the buffer alone and is seen in disk_calls.
  if (op == DiskOp::read) std::memset(sector_buffer, 0xF6, 512);
  return 0;
}

// ---- Keyboard.

void FakePlatform::push_keys(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) keys_.push_back(k);
}

void FakePlatform::push_text(const std::string& text) {
  for (char c : text) keys_.push_back(keys::key_for_character(static_cast<uint8_t>(c)));
}

uint16_t FakePlatform::read_key() {
  ++keys_read;
  // A program that reads keys without end would hang the test run; stop it.
  if (keys_read > 1000000) {
    ADD_FAILURE() << "more than a million keys read";
    std::abort();
  }
  // A key read starts the idle count again, so the next fallback key is reported by the eighth
  // poll after it.
  idle_polls_ = 0;
  if (keys_.empty()) return fallback_key;
  uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

bool FakePlatform::key_ready() {
  if (!keys_.empty()) return true;
  // With the script used up, every eighth poll reports the fallback key.
  // Both kinds of loop must end: one that polls until a key comes (the
  // menu) gets the fallback key after a few polls, and one that drops
  // type-ahead while a key is ready (before a box waits) sees no key at its
  // first poll, so it stops dropping. A key on every poll would keep the
  // second kind going for ever; none would keep the first.
  return ++idle_polls_ % 8 == 0;
}

// ---- Screen.

void FakePlatform::set_cursor_position(int column, int row) {
  cursor_column = column;
  cursor_row = row;
}

void FakePlatform::get_cursor_position(int& column, int& row) {
  column = cursor_column;
  row = cursor_row;
}

void FakePlatform::set_cursor_type(uint8_t first, uint8_t last) {
  cursor_first = first;
  cursor_last = last;
}

void FakePlatform::echo_message(std::string_view line1, std::string_view line2) {
  echoed.emplace_back(std::string(line1), std::string(line2));
  // The message is recorded in either mode; its text reaches err when there is no screen.
  if (is_headless) {
    err.append(line1);
    err.append("\n");
    err.append(line2);
    err.append("\n");
  }
}

std::string FakePlatform::row_text(int row) const { return text_at(1, row, SCREEN_COLUMNS); }

std::string FakePlatform::text_at(int column, int row, int length) const {
  return cell_text(buffer_, column, row, length);
}

uint8_t FakePlatform::attribute_at(int column, int row) const {
  return cell_attribute(buffer_, column, row);
}

std::string cell_text(const TextBuffer& cells, int column, int row, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) {
    // Columns and rows count from 1: column 3 of row 2 is cell 82, with its character at byte 164
    // and its attribute at 165. A length that passes column 80 runs on into the next row.
    s.push_back(
        static_cast<char>(cells[static_cast<size_t>(((row - 1) * 80 + column - 1 + i) * 2)]));
  }
  return s;
}

uint8_t cell_attribute(const TextBuffer& cells, int column, int row) {
  return cells[static_cast<size_t>(((row - 1) * 80 + column - 1) * 2 + 1)];
}

}  // namespace ruvo::test
