/*
 * Reads one message on a second thread from a copy of its bytes, while the caller goes on, and
 * writes the outcome later on the caller's thread. start passes the message over by setting asked_
 * under the mutex; the helper runs read_held with the mutex free and answers with told_, for which
 * settle waits. Between the two flags raw_, reading_, kinds_ and message_ belong to the helper, so
 * each start must be settled before bytes() is filled or start is called again.
 */
#include "mail/reading_helper.h"

#include <algorithm>
#include <cstring>

#include "mail/scratch_sink.h"

namespace ruvo {

namespace {

// The reading, up to a bound: beyond it the reading is given up.
struct BoundedReading {
  std::vector<uint8_t>& bytes;
  size_t start;  // where the reading begins in bytes
  bool too_long = false;

  static void take(void* context, const uint8_t* data, size_t n) {
    auto& reading = *static_cast<BoundedReading*>(context);
    if (reading.too_long) return;
    // Counted from start, so that what bytes held before does not use up the bound. Exactly
    // HOLD_LIMIT bytes still fit; a piece that would pass it is dropped whole, and so is each
    // later one.
    if (reading.bytes.size() - reading.start + n > static_cast<size_t>(ReadingHelper::HOLD_LIMIT)) {
      reading.too_long = true;
      return;
    }
    reading.bytes.insert(reading.bytes.end(), data, data + n);
  }
};

}  // namespace

int64_t HeldBytes::copy(void* context, int64_t offset, uint8_t* to, int64_t n) {
  const auto& held = *static_cast<HeldBytes*>(context);
  const int64_t at = offset - held.begin;
  const auto size = static_cast<int64_t>(held.bytes.size());
  // With begin 1000 and 50 bytes held, offset 1049 gives one byte and offset 1050 gives -1: a read
  // at the very end fails too, rather than returning 0.
  if (at < 0 || at >= size) return -1;
  n = std::min(n, size - at);
  std::memcpy(to, held.bytes.data() + at, static_cast<size_t>(n));
  return n;
}

HeldVerdict read_held(const RuvoMimeInterface& mime, FileSystem& files, RuvoMimeMessage* message,
                      const std::vector<uint8_t>& raw, int64_t begin, std::vector<uint8_t>& reading,
                      int& kinds) {
  const size_t start = reading.size();
  HeldBytes held{raw, begin};
  const RuvoMimeBytes bytes = held.for_module();
  BoundedReading bounded{reading, start};
  const RuvoMimeSink sink{&bounded, BoundedReading::take};
  const int seen = mime.read(message, &bytes, &sink);
  kinds = seen & UNDONE_KINDS;
  HeldVerdict verdict = HeldVerdict::reading;
  if (bounded.too_long) {
    verdict = HeldVerdict::too_long;
  } else if ((seen & (RUVO_MIME_TEXT_SEEN | RUVO_MIME_PART_SEEN)) == 0) {
    // As a message read where it stands is judged (MessageFile).
    verdict = HeldVerdict::as_it_stands;
  } else if ((seen & RUVO_MIME_UNDONE) != 0 && (seen & RUVO_MIME_PART_SEEN) == 0 &&
             !holds_proved_text_in(files, reading.data() + start, reading.size() - start)) {
    verdict = HeldVerdict::as_it_stands;
  }
  if (verdict != HeldVerdict::too_long) mime.release(message);
  if (verdict != HeldVerdict::reading) reading.resize(start);
  return verdict;
}

ReadingHelper::~ReadingHelper() {
  if (helper_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }
  // Only after the join, since the helper may still be reading the message. One is left here if
  // its reading was too long and never settled, or if stopping_ was seen before asked_ was served.
  if (message_ != nullptr) mime_.release(message_);
}

void ReadingHelper::start(RuvoMimeMessage* message, int64_t begin) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = message;
    begin_ = begin;
    asked_ = true;
    told_ = false;
  }
  pending_ = true;
  if (!helper_.joinable()) {
    helper_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return asked_ || stopping_; });
        if (stopping_) return;
        asked_ = false;
        lock.unlock();
        reading_.clear();
        const Verdict verdict = read_held(mime_, files_, message_, raw_, begin_, reading_, kinds_);
        // Already released by read_held; cleared before told_ is set, or the destructor would
        // release it again.
        if (verdict != Verdict::too_long) message_ = nullptr;
        lock.lock();
        verdict_ = verdict;
        told_ = true;
        changed_.notify_all();
      }
    });
  }
  changed_.notify_all();
}

RuvoMimeMessage* ReadingHelper::settle(ScratchSink& out, int64_t& begin, int64_t& end) {
  if (!pending_) return nullptr;
  pending_ = false;
  Verdict verdict = Verdict::as_it_stands;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return told_; });
    verdict = verdict_;
  }
  if (verdict == Verdict::too_long) {
    begin = begin_;
    end = begin_ + static_cast<int64_t>(raw_.size());
    RuvoMimeMessage* message = message_;
    message_ = nullptr;
    return message;
  }
  if (verdict == Verdict::reading) {
    out.take_reading(reading_.data(), reading_.size(), kinds_);
  } else {
    // The line end makes what is written next begin on a line of its own, even if the message's
    // last line has none.
    static const uint8_t LINE_END = '\n';
    out.take(raw_.data(), raw_.size());
    out.take(&LINE_END, 1);
  }
  return nullptr;
}

}  // namespace ruvo
