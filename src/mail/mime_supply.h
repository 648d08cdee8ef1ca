// Where the reading of mail gets its MIME reading: from the module that is
// installed with the program, loaded only when a mailbox needs it, so that
// a run that reads no mail never maps the MIME library and all it brings.
#pragma once

#include <functional>
#include <string>

#include "mail/mime_interface.h"

namespace ruvo {

class MimeSupply {
 public:
  virtual ~MimeSupply() = default;
  // The module's table, loaded the first time it is asked for; null when
  // it cannot be had, and a mailbox is then searched as it stands.
  virtual const RuvoMimeInterface* mime() = 0;
};

// The module at one fixed path, loaded at the first ask. What the module
// runs at its loading is trusted as the program is: the path is never
// taken from the environment, the current directory or any input.
class MimeModule final : public MimeSupply {
 public:
  // warn is told once, in one line, why the module cannot be had.
  MimeModule(std::string path, std::function<void(const std::string&)> warn)
      : path_(std::move(path)), warn_(std::move(warn)) {}
  const RuvoMimeInterface* mime() override;

 private:
  const RuvoMimeInterface* load(std::string& why) const;

  std::string path_;
  std::function<void(const std::string&)> warn_;
  bool tried_ = false;
  const RuvoMimeInterface* table_ = nullptr;
};

// Where the module is installed: at a path fixed relative to the folder of
// the running program, the same in the build tree as in the installed
// layout. Empty when the program's own path cannot be told.
std::string installed_mime_module();

}  // namespace ruvo
