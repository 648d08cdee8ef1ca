#include "mail/mail_readings.h"

#include <algorithm>
#include <array>
#include <memory>

#include "codec/decoder.h"
#include "mail/mailbox.h"
#include "mail/mime_reading.h"
#include "mail/mime_streams.h"
#include "platform/file_stream.h"

namespace ruvo {

namespace {

// The readings written one after another into the scratch file, with a
// way back to the start of the last message's, which is replaced when the
// message is read as it stands instead.
class ScratchSink final : public ByteSink {
 public:
  ScratchSink(FileSystem& files, int handle)
      : files_(files), handle_(handle), out_(files, handle) {}

  void take(const uint8_t* data, size_t n) override {
    out_.write(data, static_cast<int64_t>(n));
    at_ += static_cast<int64_t>(n);
    reach_ = std::max(reach_, at_);
  }
  int64_t at() const { return at_; }

  // Writes from offset on again. What was written beyond it and is not
  // written over is blanked with line ends when the writing is ended.
  void rewind_to(int64_t offset) {
    out_.flush();
    files_.seek(handle_, offset, SeekFrom::start);
    at_ = offset;
  }
  void blank_to_reach() {
    static const std::array<uint8_t, 4096> LINE_ENDS = [] {
      std::array<uint8_t, 4096> line_ends;
      line_ends.fill('\n');
      return line_ends;
    }();
    while (at_ < reach_) {
      const int64_t n = std::min<int64_t>(reach_ - at_, LINE_ENDS.size());
      take(LINE_ENDS.data(), static_cast<size_t>(n));
    }
  }

  // Whether the bytes from offset to here hold a text that proves; the
  // writing then goes on where it was.
  bool proves_from(int64_t offset);

  // Whether reading back what was written failed.
  bool read_failed() const { return read_failed_; }

  // Ends the writing; false when a write failed.
  bool finish() {
    out_.flush();
    return !out_.failed();
  }

 private:
  FileSystem& files_;
  int handle_;
  FileWriter out_;
  int64_t at_ = 0;
  int64_t reach_ = 0;
  bool read_failed_ = false;
};

// The bytes [start, end) of a file, for a reader, with reads of its own.
class RangeSource final : public BlockSource {
 public:
  RangeSource(FileSystem& files, int handle, int64_t start, int64_t end)
      : files_(files), handle_(handle), next_(start), end_(end) {}
  int64_t next_block(int64_t n, const uint8_t*& data) override {
    const int64_t want = std::min<int64_t>({n, end_ - next_, BLOCK});
    if (want <= 0) return 0;
    if (files_.seek(handle_, next_, SeekFrom::start) != next_) return -1;
    const int64_t got = files_.read(handle_, block_.data(), want);
    if (got > 0) next_ += got;
    data = block_.data();
    return got;
  }

 private:
  static constexpr int64_t BLOCK = 64 * 1024;
  FileSystem& files_;
  int handle_;
  int64_t next_;
  int64_t end_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(BLOCK);
};

bool ScratchSink::proves_from(int64_t offset) {
  out_.flush();
  bool proved = false;
  {
    RangeSource range(files_, handle_, offset, at_);
    FileReader reader(files_, range);
    proved = holds_proved_text(files_, reader);
    read_failed_ = read_failed_ || reader.failed();
  }
  files_.seek(handle_, at_, SeekFrom::start);
  return proved;
}

// The messages of one file, an mbox or a single message, parsed by GMime
// with the file's bytes left where they are.
class MessageFile {
 public:
  explicit MessageFile(MessageBytes& bytes) : bytes_(bytes) {}

  // Whether any message's reading can differ from its bodies as they
  // stand; nothing is written.
  bool needs_reading(GMimeFormat format) {
    bool needed = false;
    each_message(format, [&](GMimeMessage* message, int64_t, int64_t) {
      // What the parser could not make a message of stands as it is.
      needed = needed || (message != nullptr && ruvo::needs_reading(message));
      return !needed;
    });
    return needed;
  }

  // Writes the reading of each message into out.
  void read(GMimeFormat format, ScratchSink& out) {
    each_message(format, [&](GMimeMessage* message, int64_t begin, int64_t end) {
      if (message == nullptr) {
        copy_as_it_stands(begin, end, out);
      } else {
        read_message(message, begin, end, out);
      }
      return true;
    });
  }

 private:
  // Calls visit with each message and the bytes it was made of, until it
  // answers false; what the parser could not make a message of comes last,
  // with no message.
  template <typename Visit>
  void each_message(GMimeFormat format, Visit visit) {
    Held<GMimeStream> stream(file_stream_new(bytes_));
    Held<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // The parser keeps offsets into the file for the bodies instead of
    // copies of them.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    g_mime_parser_set_format(parser.get(), format);
    const int64_t length = bytes_.length();
    int64_t begin = 0;
    while (begin < length && !bytes_.failed()) {
      Held<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
      const int64_t end = std::clamp<int64_t>(g_mime_parser_tell(parser.get()), begin, length);
      if (!message || end == begin) {
        visit(nullptr, begin, length);
        return;
      }
      if (!visit(message.get(), begin, end)) return;
      begin = end;
    }
  }

  void read_message(GMimeMessage* message, int64_t begin, int64_t end, ScratchSink& out) {
    const int64_t start = out.at();
    MarkerWatch watch(&out);
    MessageReading reading(watch);
    reading.read(message);
    const bool kept =
        watch.any_seen() && (!reading.undone() || watch.part_seen() || out.proves_from(start));
    if (!kept) {
      out.rewind_to(start);
      copy_as_it_stands(begin, end, out);
      out.blank_to_reach();
    }
  }

  void copy_as_it_stands(int64_t begin, int64_t end, ScratchSink& out) {
    Held<GMimeStream> range(file_stream_new(bytes_));
    g_mime_stream_set_bounds(range.get(), begin, end);
    copy_stream(range.get(), out);
    static const uint8_t LINE_END = '\n';
    out.take(&LINE_END, 1);
  }

  MessageBytes& bytes_;
};

// One file of messages, open while it is read.
class OpenMessages {
 public:
  OpenMessages(FileSystem& files, const std::string& path)
      : files_(files), handle_(files.open_read(path)) {
    const int64_t length = handle_ >= 0 ? files.seek(handle_, 0, SeekFrom::end) : 0;
    bytes_.emplace(files, handle_, std::max<int64_t>(length, 0));
    if (length < 0) bytes_->fail();
  }
  ~OpenMessages() {
    bytes_.reset();
    if (handle_ >= 0) files_.close(handle_);
  }
  OpenMessages(const OpenMessages&) = delete;
  OpenMessages& operator=(const OpenMessages&) = delete;

  bool opened() const { return handle_ >= 0; }
  bool failed() const { return bytes_->failed(); }
  MessageFile messages() { return MessageFile(*bytes_); }

 private:
  FileSystem& files_;
  int handle_;
  std::optional<MessageBytes> bytes_;
};

// Writes the readings of the messages at path into the scratch file: true
// when they were written whole, none when a read of a message failed.
std::optional<bool> write_reading(FileSystem& files, const std::string& path, MailboxKind kind,
                                  GMimeFormat format, int scratch) {
  ScratchSink out(files, scratch);
  bool failed = false;
  if (kind == MailboxKind::maildir) {
    for (const std::string& message : maildir_messages(files, path)) {
      OpenMessages file(files, message);
      if (file.opened()) file.messages().read(GMIME_FORMAT_MESSAGE, out);
      failed = failed || file.failed();
    }
  } else {
    OpenMessages file(files, path);
    if (file.opened()) file.messages().read(format, out);
    failed = !file.opened() || file.failed();
  }
  const bool written = out.finish();
  if (failed || out.read_failed()) return std::nullopt;
  return written;
}

}  // namespace

MailReadings::~MailReadings() {
  for (int handle : scratches_) files_.close(handle);
  for (const std::string& path : kept_) files_.done_reading(path);
}

std::optional<PartSource> MailReadings::reading_of(const std::string& path,
                                                   const std::string& shown) {
  const std::optional<MailboxKind> kind = mailbox_kind(files_, path);
  if (!kind) return std::nullopt;
  if (*kind == MailboxKind::none) return PartSource{path, shown};
  const GMimeFormat format = *kind == MailboxKind::mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE;
  start_mime();
  // A file whose messages read as their bodies stand is searched as it
  // is, at the speed of any other: only a Maildir folder, which is no
  // file, always needs a reading.
  if (*kind != MailboxKind::maildir) {
    // The headers alone tell most mailboxes, without the parser.
    const std::optional<bool> stand = bodies_stand(files_, path);
    if (!stand) return std::nullopt;
    if (*stand) return PartSource{path, shown};
    OpenMessages file(files_, path);
    if (!file.opened()) return PartSource{path, shown};
    const bool needed = file.messages().needs_reading(format);
    if (file.failed()) return std::nullopt;
    if (!needed) return PartSource{path, shown};
  }
  FileSystem::Scratch scratch = files_.create_scratch();
  if (scratch.handle < 0) return PartSource{path, shown};
  std::optional<bool> written = write_reading(files_, path, *kind, format, scratch.handle);
  if (!written || !*written) {
    files_.close(scratch.handle);
    if (!written) return std::nullopt;
    return PartSource{path, shown};
  }
  scratches_.push_back(scratch.handle);
  // No output of the run replaces the mailbox while its reading is read.
  files_.keep_unreplaced(path);
  kept_.push_back(path);
  return PartSource{scratch.path, shown};
}

}  // namespace ruvo
