// The file side of the machine: files, dates, directory search, drives,
// free space, the current directory, standard input and the critical-error
// hook. The operations are handed this side alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ruvo {

// A file's date and time as the two packed DOS words.
struct DosDateTime {
  uint16_t date = 0;  // (year - 1980) * 512 + month * 32 + day
  uint16_t time = 0;  // hours * 2048 + minutes * 32 + seconds / 2
};

enum class SeekFrom { start, current, end };

// DOS error codes that callers look at. A call failed by the critical-error
// handler reports error_critical (AX = FFFFh).
enum DosError : int {
  error_none = 0,
  error_file_not_found = 2,
  error_path_not_found = 3,
  error_access_denied = 5,
  error_no_more_files = 18,
  error_critical = 0xFFFF,
};

// DOS attribute bits as the directory search reports them.
enum : uint8_t {
  ATTR_READ_ONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_VOLUME = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};

// One entry of a directory search (the DOS disk transfer area, with the
// host's full name and a 64-bit size).
struct FindData {
  uint8_t attribute = 0;
  DosDateTime stamp;
  int64_t size = 0;
  std::string name;
};

// How an output reached the disk when it was closed.
struct ClosedOutput {
  bool ok = false;   // false when the data could not be made durable or the output could not be
                     // given a name
  std::string name;  // the bare name it was given in the current directory

  // Whether it was kept beside a file of the name it was made for, under
  // a name of its own.
  bool kept_beside(const std::string& wanted) const { return !name.empty() && name != wanted; }
};

// BIOS sector services (INT 13h) used for diskettes.
enum class DiskOp { read = 2, write = 3, verify = 4 };

// What read_view answers for a handle whose bytes cannot be seen in place
// (a pipe, a terminal, a platform without mappings): the caller reads them.
constexpr int64_t NO_VIEW = -2;

// What set_output_directory found of the directory named.
enum class OutputDirectoryCheck { usable, missing, not_a_directory, not_writable };

// Drive numbers count from 0 = A:.
constexpr int DRIVE_C = 2;

// The writer of a scratch file that a thread of its own fills while the
// program's thread reads it (see FileSystem::fill_scratch). Its calls may be
// made on any thread, one at a time, and touch nothing else of the
// platform: a failure is told to the readers, as a failed read, and to no
// one else.
class ScratchFill {
 public:
  // A fill dropped before it was finished ends as a failed one.
  virtual ~ScratchFill() = default;
  // Writes n bytes at offset; false when the write failed.
  virtual bool write_at(int64_t offset, const uint8_t* data, int64_t n) = 0;
  // Reads back up to n bytes from offset: their count, -1 on failure.
  virtual int64_t read_at(int64_t offset, uint8_t* to, int64_t n) = 0;
  // The bytes before end are written for good: the readers may have them.
  virtual void publish(int64_t end) = 0;
  // The last call. With ok, the file ends at end for its readers; without,
  // a read of what was not published fails.
  virtual void finish(int64_t end, bool ok) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- Where outputs are made: the output directory, which is the current
  // directory unless set_output_directory names another. Every output,
  // scratch file and spooled input is made there; the names of
  // create_output and close_output, same_file's name, free_space of the
  // current drive and the write-protect test are all of that directory.
  // "The current directory" below means the output directory.
  //
  // Makes path the output directory when an output can be made in it;
  // otherwise leaves the output directory as it was and says why not.
  virtual OutputDirectoryCheck set_output_directory(const std::string& path) = 0;
  // The path by which open_read opens the output of this bare name.
  virtual std::string output_path(const std::string& name) = 0;
  // From now on close_output replaces nothing: an output whose name is
  // taken is kept beside the file there, as without replace, and its result
  // stays ok when it is verified.
  virtual void set_never_replace() = 0;

  // ---- Files. Handles are small non-negative integers; -1 is failure.
  // Opens an existing file for reading as raw bytes.
  virtual int open_read(const std::string& path) = 0;
  // Standard input as a handle to read from, read once from its start and
  // never sought; -1 when there is none.
  virtual int open_standard_input() = 0;
  // Copies standard input into an unnamed file of the current directory,
  // for readers that read it more than once; the path open_read() opens it
  // by, valid until the program ends, or "" when it could not be made.
  virtual std::string spool_standard_input() = 0;
  // An unnamed file in the current directory for what an operation writes
  // and reads back before its output is made (parts rebuilt from recovery
  // data, recovery text waiting for its place): a handle open for reading,
  // writing and seeking, and a path by which open_read() opens the file
  // again while that handle stays open. The file goes when the handle is
  // closed, whatever ends the program. handle is -1 when none could be made.
  struct Scratch {
    int handle = -1;
    std::string path;
  };
  virtual Scratch create_scratch() = 0;
  // Hands the scratch file open on handle (made by create_scratch) to a
  // writer for another thread, so that the program's thread reads it as it
  // is made: from now on every read of the file through a handle opened on
  // its path (read, read_view, read_at on any thread, and a seek from its
  // end) waits until the writer has published what it asks for, or has
  // finished. The handle itself is only closed, after the writer is gone.
  // Null where the platform has no such file: the caller then writes the
  // file whole before it is read.
  virtual std::unique_ptr<ScratchFill> fill_scratch(int /*handle*/) { return nullptr; }
  // Creates an output file of this bare name in the current directory. It
  // is written into a temporary and takes a name only when closed (see
  // close_output); a symbolic link of that name is never followed.
  virtual int create_output(const std::string& name) = 0;
  // Standard output as the handle of an output, for an operation that
  // writes its output there in place of a file: written as an output is,
  // closed by close_output, which gives it no name, and never dated; -1
  // when there is none.
  virtual int open_standard_output() = 0;
  // Reads up to n bytes; 0 at the end of the file, -1 on failure.
  virtual int64_t read(int handle, uint8_t* buffer, int64_t n) = 0;
  // Reads up to n bytes without copying them: data is set to where they
  // stand in memory the platform keeps (a mapping of the file), and the file
  // position moves past them as read() moves it. They stay where they are,
  // readable, until the handle is closed, so that a reader may hold several
  // views at once, or keep the last bytes of one in front of the next when
  // the two follow each other in memory. Returns their count, 0 at the end
  // of the file, -1 on failure (as read() does), or NO_VIEW, at any call,
  // with the position unmoved, when the bytes from here on cannot be
  // viewed. A platform without mappings keeps this default.
  virtual int64_t read_view(int /*handle*/, int64_t /*n*/, const uint8_t*& /*data*/) {
    return NO_VIEW;
  }
  // Reads up to n bytes from offset on into buffer, leaving the file
  // position where it is: for helper threads that look ahead of the
  // program's thread, and the one call that may be made on any thread,
  // beside any other on the program's, while the handle stays open. Returns
  // their count (fewer at the end of the file), -1 on failure, which is
  // reported nowhere: the reader that relies on these bytes reads them
  // again where a failure counts. NO_VIEW when the platform reads no file
  // so; a platform without this read keeps this default.
  virtual int64_t read_at(int /*handle*/, int64_t /*offset*/, uint8_t* /*buffer*/, int64_t /*n*/) {
    return NO_VIEW;
  }
  // Writes n bytes; returns n, or -1 when the write failed (a short write is
  // a failure).
  virtual int64_t write(int handle, const uint8_t* data, int64_t n) = 0;
  // Writes as write() does, and at once where nothing written before is
  // still waiting: for a caller that keeps a thread for its output while
  // others make the next bytes, to which a write-behind would only add a
  // copy of them.
  virtual int64_t write_now(int handle, const uint8_t* data, int64_t n) {
    return write(handle, data, n);
  }
  // Moves the file position; returns the new position or -1.
  virtual int64_t seek(int handle, int64_t offset, SeekFrom from) = 0;
  virtual bool get_date_time(int handle, DosDateTime& stamp) = 0;
  virtual bool set_date_time(int handle, DosDateTime stamp) = 0;
  // Closes a handle. An output takes its own name, replacing a file of that
  // name, as close_output(handle, true) does; false when that call's result
  // is not ok, or when the handle is not open.
  virtual bool close(int handle) = 0;
  // Closes an output made by create_output. With replace true it takes its
  // own name, replacing a file of that name, which hands its permission bits
  // on; a symbolic link of that name is replaced, never followed. With
  // replace false and a file (or link) of that name already there, that file
  // stays as it was and the output is kept beside it under a free name made
  // from the output's name: NAME.1, NAME.2, ... (the first that is free);
  // with no file there, it takes its own name. An output whose operation
  // failed or is not verified is closed without replace, so that it never
  // takes the place of a good file.
  //
  // Within one run (the life of the platform), replace never replaces a
  // file that an output of the run took a name for, nor one that the run
  // must still read (see keep_unreplaced): the output is kept beside it as
  // without replace, and the result stays ok. An output that holds, byte
  // for byte, what the run wrote under its name (a text sent twice) makes
  // no second file: it goes, and the result names the file already there.
  // The host knows these files by identity (device and inode), whatever
  // name they are reached by.
  virtual ClosedOutput close_output(int handle, bool replace) = 0;
  // Closes an output made by create_output without giving it a name: what
  // was written goes, and no file of the current directory changes. For an
  // output that a better reading of the same input is to take the place of.
  virtual void discard_output(int handle) = 0;
  // The file at path (as open_read takes it) is still to be read by this
  // run: no output replaces it until done_reading(path) has been called as
  // many times. A path that names no file is passed over.
  virtual void keep_unreplaced(const std::string& path) = 0;
  virtual void done_reading(const std::string& path) = 0;
  // A new run begins: what earlier runs wrote may be replaced again, as a
  // later command would. The interactive program begins one with each
  // operation it starts.
  virtual void begin_run() = 0;
  // True when the bare output name in the current directory denotes the very
  // file open on handle (same device and inode).
  virtual bool same_file(int handle, const std::string& name) = 0;

  // ---- Directory search (find first / find next). pattern is a directory
  // path ending in '/' followed by "*.*", or "*.*" alone for the current
  // directory. Return error_none or a DosError code.
  virtual int find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) = 0;
  virtual int find_next(FindData& found) = 0;

  // ---- Drives and directories.
  virtual int current_drive() = 0;
  // Makes drive current if it exists; no disk access.
  virtual void select_drive(int drive) = 0;
  // The current directory of a drive (0 = A:) without drive and leading
  // separator: "" for the root, "home/user" below it.
  virtual std::string current_directory(int drive) = 0;
  // What a full path on drive begins with: "/" on the host, "A:/" for the
  // test platform's diskettes.
  virtual std::string drive_root(int drive) = 0;
  // Free bytes on a drive, -1 when it cannot be read.
  virtual int64_t free_space(int drive) = 0;
  // Stand-in for the BIOS sector services: status 0 is success.
  virtual int bios_disk(DiskOp op, int drive, int head, int cylinder, int sector,
                        uint8_t* sector_buffer) = 0;
  // The write-protect test for the current drive, made before an operation
  // writes anything.
  virtual bool current_drive_write_protected() = 0;

  // ---- Critical error (INT 24h). The handler gets AX: bit 15 clear for a
  // disk error with the drive in AL, set for any other device failure. The
  // failing call then returns its ordinary failure.
  using CriticalErrorHandler = std::function<void(uint16_t ax)>;
  void set_critical_error_handler(CriticalErrorHandler handler) {
    critical_error_handler_ = std::move(handler);
  }

 protected:
  void raise_critical_error(uint16_t ax) {
    if (critical_error_handler_) critical_error_handler_(ax);
  }

 private:
  CriticalErrorHandler critical_error_handler_;
};

}  // namespace ruvo
