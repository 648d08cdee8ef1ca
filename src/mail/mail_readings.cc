#include "mail/mail_readings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "mail/file_bytes.h"
#include "mail/mailbox.h"
#include "mail/mbox_pieces.h"
#include "mail/reading_helper.h"
#include "mail/scratch_sink.h"
#include "platform/worker_thread.h"

namespace ruvo {

namespace {

// The messages of one file, an mbox or a single message, parsed by the
// MIME module with the file's bytes left where they are; without the
// module, the file as it stands.
class MessageFile {
 public:
  // The reading ends early once stop, if given, is set.
  MessageFile(FileSystem& files, const RuvoMimeInterface* mime, FileBytes& bytes, int piece_helpers,
              const std::atomic<bool>* stop = nullptr)
      : files_(files), mime_(mime), bytes_(bytes), piece_helpers_(piece_helpers), stop_(stop) {}

  // Whether any message's reading can differ from its bodies as they
  // stand; nothing is written.
  bool needs_reading(bool mbox) {
    bool needed = false;
    each_message(mbox, 0, bytes_.length(), [&](RuvoMimeMessages* message, int64_t, int64_t) {
      // What the parser could not make a message of stands as it is.
      needed = needed || (message != nullptr && mime_->needs_reading(message) != 0);
      return !needed;
    });
    return needed;
  }

  // Writes the reading of each message into out. An mbox is read in
  // pieces side by side where there are processors for it; otherwise a
  // message that can be held in memory is read on a helper while the next
  // is parsed.
  void read(bool mbox, ScratchSink& out) {
    if (mime_ == nullptr) {
      copy_as_it_stands(0, bytes_.length(), out);
      return;
    }
    if (mbox && piece_helpers_ > 0) {
      read_in_pieces(out, piece_helpers_);
      return;
    }
    const int64_t rest = read_range(mbox, 0, bytes_.length(), out);
    if (rest >= 0) copy_as_it_stands(rest, bytes_.length(), out);
  }

 private:
  // Reads the messages of [start, end) where they stand, into out; where
  // what the parser could not make a message of begins, or -1.
  int64_t read_range(bool mbox, int64_t start, int64_t end, ScratchSink& out) {
    // Two helpers take turns, so that the program's thread, which parses,
    // seldom waits for them: the older message is always in helpers[turn].
    ReadingHelper first(*mime_, files_);
    ReadingHelper second(*mime_, files_);
    ReadingHelper* helpers[2] = {&first, &second};
    int turn = 0;
    int64_t rest = -1;
    const auto settle_both = [&] {
      settle(*helpers[turn], out);
      settle(*helpers[1 - turn], out);
    };
    each_message(mbox, start, end, [&](RuvoMimeMessages* messages, int64_t begin, int64_t stop) {
      if (stopped()) return false;
      ReadingHelper& helper = *helpers[turn];
      // Its last message is the one before the other helper's.
      settle(helper, out);
      if (messages == nullptr) {
        rest = begin;
        return false;
      }
      RuvoMimeMessage* message = mime_->take(messages);
      if (message != nullptr && ReadingHelper::takes(stop - begin) &&
          copy_into(begin, stop, helper.bytes())) {
        helper.start(message, begin);
        turn = 1 - turn;
        return true;
      }
      settle_both();
      if (message == nullptr) {
        copy_as_it_stands(begin, stop, out);
      } else {
        read_message(message, begin, stop, out);
      }
      return true;
    });
    settle_both();
    return rest;
  }

  // The pieces are cut and written here, in the order of the file, and
  // read on the helpers: one piece for each helper and one more are held at
  // a time (and no more bytes than PIECES_HELD), which keeps the helpers at
  // work while the pieces' memory stays a few of the messages'.
  void read_in_pieces(ScratchSink& out, int helpers) {
    MboxCutter cutter(bytes_);
    PieceReaders readers(*mime_, files_, helpers);
    const auto ahead = static_cast<size_t>(helpers) + 1;
    std::vector<std::unique_ptr<MboxPiece>> spare;
    for (bool more = true; !stopped();) {
      while (more && readers.count() < ahead && readers.held_bytes() < PIECES_HELD) {
        std::unique_ptr<MboxPiece> piece;
        if (spare.empty()) {
          piece = std::make_unique<MboxPiece>();
        } else {
          piece = std::move(spare.back());
          spare.pop_back();
        }
        more = cutter.next(*piece);
        if (more) readers.add(std::move(piece));
      }
      std::unique_ptr<MboxPiece> piece = readers.oldest();
      if (piece == nullptr) return;
      int64_t rest = piece->rest;
      if (piece->held && !piece->given_up) {
        out.take_readings(piece->readings.data(), piece->readings.size(), piece->undone);
      } else {
        rest = read_range(true, piece->begin, piece->end, out);
      }
      if (rest >= 0) {
        // As the whole file's parser leaves it: the rest as it stands.
        copy_as_it_stands(rest, bytes_.length(), out);
        return;
      }
      spare.push_back(std::move(piece));
    }
  }

  // Calls visit with each message (the module's handle, which next() has
  // just moved to it) and the bytes it was made of, until it answers
  // false; what the parser could not make a message of comes last, with no
  // message.
  template <typename Visit>
  void each_message(bool mbox, int64_t start, int64_t stop, Visit visit) {
    RuvoMimeBytes bytes = bytes_.for_module();
    bytes.length = stop;
    RuvoMimeMessages* messages = mime_->open(&bytes, mbox ? 1 : 0, start);
    if (messages == nullptr) {
      bytes_.fail();
      return;
    }
    int64_t begin = 0;
    int64_t end = 0;
    for (int found; (found = mime_->next(messages, &begin, &end)) != RUVO_MIME_END;) {
      if (!visit(found == RUVO_MIME_MESSAGE ? messages : nullptr, begin, end)) break;
    }
    mime_->close(messages);
  }

  // Writes what the helper read, or reads here what it could not hold.
  void settle(ReadingHelper& helper, ScratchSink& out) {
    int64_t begin = 0;
    int64_t end = 0;
    RuvoMimeMessage* too_long = helper.settle(out, begin, end);
    if (too_long != nullptr) read_message(too_long, begin, end, out);
  }

  // The bytes [begin, end) of the file into to; false when a read failed.
  bool copy_into(int64_t begin, int64_t end, std::vector<uint8_t>& to) {
    to.resize(static_cast<size_t>(end - begin));
    for (int64_t at = begin; at < end;) {
      const int64_t got = bytes_.copy(at, to.data() + (at - begin), end - at);
      if (got <= 0) return false;
      at += got;
    }
    return true;
  }

  // Reads the message where it stands, and releases it.
  void read_message(RuvoMimeMessage* message, int64_t begin, int64_t end, ScratchSink& out) {
    out.begin_message();
    const RuvoMimeBytes bytes = bytes_.for_module();
    const RuvoMimeSink sink{&out, [](void* context, const uint8_t* data, size_t n) {
                              static_cast<ScratchSink*>(context)->take(data, n);
                            }};
    const int seen = mime_->read(message, &bytes, &sink);
    mime_->release(message);
    const bool any = (seen & (RUVO_MIME_TEXT_SEEN | RUVO_MIME_PART_SEEN)) != 0;
    if (!any) {
      out.instead_of_message([this, begin, end, &out] { copy_as_it_stands(begin, end, out); });
    } else if ((seen & RUVO_MIME_UNDONE) == 0 || (seen & RUVO_MIME_PART_SEEN) != 0) {
      out.keep_message(seen & UNDONE_KINDS);
    } else {
      out.prove_message([this, begin, end, &out] { copy_as_it_stands(begin, end, out); },
                        seen & UNDONE_KINDS);
    }
  }

  void copy_as_it_stands(int64_t begin, int64_t end, ScratchSink& out) {
    std::vector<uint8_t> block(COPY_BLOCK);
    for (int64_t at = begin; at < end;) {
      const int64_t got = bytes_.copy(at, block.data(), std::min(end - at, COPY_BLOCK));
      if (got <= 0) break;
      out.take(block.data(), static_cast<size_t>(got));
      at += got;
    }
    static const uint8_t LINE_END = '\n';
    out.take(&LINE_END, 1);
  }

  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  static constexpr int64_t COPY_BLOCK = 64 * 1024;
  // The bytes of the pieces cut ahead, held at once.
  static constexpr int64_t PIECES_HELD = 4 * MboxCutter::HOLD_LIMIT;
  FileSystem& files_;
  const RuvoMimeInterface* mime_;
  FileBytes& bytes_;
  int piece_helpers_;
  const std::atomic<bool>* stop_;
};

// One file of messages, open while it is read: opened and closed on the
// program's thread, and with any_thread its bytes read on any.
class OpenMessages {
 public:
  OpenMessages(FileSystem& files, const std::string& path, bool any_thread = false)
      : files_(files), handle_(files.open_read(path)) {
    const int64_t length = handle_ >= 0 ? files.seek(handle_, 0, SeekFrom::end) : 0;
    bytes_.emplace(files, handle_, std::max<int64_t>(length, 0), any_thread);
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
  MessageFile messages(const RuvoMimeInterface* mime, int piece_helpers = 0,
                       const std::atomic<bool>* stop = nullptr) {
    return MessageFile(files_, mime, *bytes_, piece_helpers, stop);
  }

 private:
  FileSystem& files_;
  int handle_;
  std::optional<FileBytes> bytes_;
};

// Writes the readings of the messages at path into the scratch file (as
// they stand, without the MIME reading): true
// when they were written whole, none when a read of a message failed.
std::optional<bool> write_reading(FileSystem& files, const RuvoMimeInterface* mime,
                                  const std::string& path, MailboxKind kind, ScratchFill& scratch,
                                  UndoneStretches& undone, int piece_helpers) {
  ScratchSink out(files, scratch, &undone);
  bool failed = false;
  if (kind == MailboxKind::maildir) {
    for (const std::string& message : maildir_messages(files, path)) {
      // A message whose headers alone tell that it stands as it is (or
      // that are too long for the parser) is copied without the parser.
      const std::optional<bool> stands = bodies_stand(files, message, MailboxKind::message);
      OpenMessages file(files, message);
      if (file.opened()) file.messages(stands.value_or(true) ? nullptr : mime).read(false, out);
      failed = failed || !stands || file.failed();
    }
  } else {
    OpenMessages file(files, path);
    if (file.opened()) file.messages(mime, piece_helpers).read(kind == MailboxKind::mbox, out);
    failed = !file.opened() || file.failed();
  }
  const bool written = out.finish();
  if (failed || out.read_failed()) return std::nullopt;
  return written;
}

}  // namespace

// The reading of an mbox made on a thread of its own, into a scratch file
// that the program's thread reads as it is made: the decoder decodes the
// texts of the first messages while the later ones are read. The thread
// calls no function of files but read_at on the mbox; the file is opened
// and closed here, on the program's thread.
class MailReadings::Filling {
 public:
  Filling(FileSystem& files, const RuvoMimeInterface& mime, const std::string& path,
          std::unique_ptr<ScratchFill> fill, std::shared_ptr<UndoneStretches> undone,
          int piece_helpers)
      : files_(files),
        mime_(mime),
        file_(files, path, true),
        fill_(std::move(fill)),
        undone_(std::move(undone)),
        piece_helpers_(piece_helpers) {
    try {
      thread_ = start_worker_thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread the reading is made before it is read.
      run();
    }
  }
  // A reading not yet made whole is given up.
  ~Filling() {
    stop_.store(true);
    wait();
  }
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;

  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    ScratchSink out(files_, *fill_, undone_.get());
    if (file_.opened()) file_.messages(&mime_, piece_helpers_, &stop_).read(true, out);
    const bool written = out.finish();
    // A failed read may have cost texts: the reading fails where it ends.
    const bool whole = written && file_.opened() && !file_.failed() && !out.read_failed();
    fill_->finish(out.length(), whole && !stop_.load());
  }

  FileSystem& files_;
  const RuvoMimeInterface& mime_;
  OpenMessages file_;
  std::unique_ptr<ScratchFill> fill_;
  std::shared_ptr<UndoneStretches> undone_;
  int piece_helpers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int MailReadings::default_piece_helpers() { return std::min(processor_count() - 1, 2); }

MailReadings::MailReadings(FileSystem& files, MimeSupply& mime, int piece_helpers)
    : files_(files), mime_(mime), piece_helpers_(piece_helpers) {}

MailReadings::~MailReadings() {
  filling_.reset();
  for (int handle : scratches_) files_.close(handle);
  for (const std::string& path : kept_) files_.done_reading(path);
}

std::optional<PartSource> MailReadings::reading_of(const std::string& path,
                                                   const std::string& shown) {
  const std::optional<MailboxKind> kind = mailbox_kind(files_, path);
  if (!kind) return std::nullopt;
  if (*kind == MailboxKind::none) return PartSource{path, shown};
  // A file whose messages read as their bodies stand is searched as it
  // is, at the speed of any other: only a Maildir folder, which is no
  // file, always needs a reading.
  if (*kind != MailboxKind::maildir) {
    // The headers alone tell most mailboxes, without the parser.
    const std::optional<bool> stand = bodies_stand(files_, path, *kind);
    if (!stand) return std::nullopt;
    if (*stand) return PartSource{path, shown};
  }
  // Only now is the MIME reading needed, and loaded. Without it a file is
  // searched as it is, and a Maildir folder's messages as they stand.
  const RuvoMimeInterface* mime = mime_.mime();
  if (*kind != MailboxKind::maildir) {
    if (mime == nullptr) return PartSource{path, shown};
    OpenMessages file(files_, path);
    if (!file.opened()) return PartSource{path, shown};
    const bool needed = file.messages(mime).needs_reading(*kind == MailboxKind::mbox);
    if (file.failed()) return std::nullopt;
    if (!needed) return PartSource{path, shown};
  }
  // One mailbox is read at a time, and only the last read of a run is
  // still being read when it is searched.
  if (filling_) {
    filling_->wait();
    filling_.reset();
  }
  FileSystem::Scratch scratch = files_.create_scratch();
  if (scratch.handle < 0) return PartSource{path, shown};
  auto undone = std::make_shared<UndoneStretches>();
  const PartSource reading{scratch.path, shown,
                           [undone](int64_t offset) { return undone->words_at(offset); }};
  if (*kind == MailboxKind::mbox) {
    if (std::unique_ptr<ScratchFill> fill = files_.fill_scratch(scratch.handle)) {
      filling_ =
          std::make_unique<Filling>(files_, *mime, path, std::move(fill), undone, piece_helpers_);
      scratches_.push_back(scratch.handle);
      files_.keep_unreplaced(path);
      kept_.push_back(path);
      return reading;
    }
  }
  HandleFill fill(files_, scratch.handle);
  std::optional<bool> written =
      write_reading(files_, mime, path, *kind, fill, *undone, piece_helpers_);
  if (!written || !*written) {
    files_.close(scratch.handle);
    if (!written) return std::nullopt;
    return PartSource{path, shown};
  }
  scratches_.push_back(scratch.handle);
  // No output of the run replaces the mailbox while its reading is read.
  files_.keep_unreplaced(path);
  kept_.push_back(path);
  return reading;
}

}  // namespace ruvo
