// The display without a terminal: nothing is drawn and no escape code is
// written, every key read answers Enter at once, and the message boxes the
// program shows are written to standard error instead.
#include <unistd.h>

#include <string>

#include "platform/display.h"
#include "platform/keys.h"
#include "platform/posix/write_behind.h"

namespace ruvo {
namespace {

class HeadlessDisplay final : public Display {
 public:
  uint16_t read_key() override { return keys::ENTER; }
  bool key_ready() override { return true; }
  void present(const TextBuffer&, const CursorState&) override {}
  void end() override {}
  void echo_message(std::string_view line1, std::string_view line2) override {
    std::string text;
    text.reserve(line1.size() + line2.size() + 2);
    text.append(line1).append("\n").append(line2).append("\n");
    // One write keeps the two lines together when other output interleaves.
    posix::write_all(STDERR_FILENO, text.data(), text.size());
  }
  bool headless() const override { return true; }
  bool color() const override { return true; }
};

}  // namespace

std::unique_ptr<Display> make_headless_display() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace ruvo
