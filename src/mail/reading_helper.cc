#include "mail/reading_helper.h"

#include <algorithm>
#include <cstring>

#include "mail/scratch_sink.h"

namespace ruvo {

namespace {

// A message's bytes in memory, at their offsets in the file.
struct HeldBytes {
  const std::vector<uint8_t>& bytes;
  int64_t begin;

  static int64_t copy(void* context, int64_t offset, uint8_t* to, int64_t n) {
    const auto& held = *static_cast<HeldBytes*>(context);
    const int64_t at = offset - held.begin;
    const auto size = static_cast<int64_t>(held.bytes.size());
    if (at < 0 || at >= size) return -1;
    n = std::min(n, size - at);
    std::memcpy(to, held.bytes.data() + at, static_cast<size_t>(n));
    return n;
  }
};

// The reading, up to a bound: beyond it the reading is given up.
struct BoundedReading {
  std::vector<uint8_t>& bytes;
  bool too_long = false;

  static void take(void* context, const uint8_t* data, size_t n) {
    auto& reading = *static_cast<BoundedReading*>(context);
    if (reading.too_long) return;
    if (reading.bytes.size() + n > static_cast<size_t>(ReadingHelper::HOLD_LIMIT)) {
      reading.too_long = true;
      return;
    }
    reading.bytes.insert(reading.bytes.end(), data, data + n);
  }
};

}  // namespace

ReadingHelper::~ReadingHelper() {
  if (helper_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }
  if (message_ != nullptr) mime_.release(message_);
}

ReadingHelper::Verdict ReadingHelper::read_and_prove() {
  reading_.clear();
  HeldBytes held{raw_, begin_};
  const RuvoMimeBytes bytes{&held, begin_ + static_cast<int64_t>(raw_.size()), HeldBytes::copy};
  BoundedReading bounded{reading_};
  const RuvoMimeSink sink{&bounded, BoundedReading::take};
  const int seen = mime_.read(message_, &bytes, &sink);
  if (bounded.too_long) return Verdict::too_long;
  mime_.release(message_);
  message_ = nullptr;
  // As a message read where it stands is judged (MessageFile).
  if ((seen & (RUVO_MIME_TEXT_SEEN | RUVO_MIME_PART_SEEN)) == 0) return Verdict::as_it_stands;
  if ((seen & RUVO_MIME_UNDONE) == 0 || (seen & RUVO_MIME_PART_SEEN) != 0) {
    return Verdict::reading;
  }
  return holds_proved_text_in(files_, reading_) ? Verdict::reading : Verdict::as_it_stands;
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
        const Verdict verdict = read_and_prove();
        lock.lock();
        verdict_ = verdict;
        told_ = true;
        changed_.notify_all();
      }
    });
  }
  changed_.notify_all();
}

RuvoMimeMessage* ReadingHelper::settle(ByteSink& out, int64_t& begin, int64_t& end) {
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
    out.take(reading_.data(), reading_.size());
  } else {
    static const uint8_t LINE_END = '\n';
    out.take(raw_.data(), raw_.size());
    out.take(&LINE_END, 1);
  }
  return nullptr;
}

}  // namespace ruvo
