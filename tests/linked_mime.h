// The MIME reading linked into a test or fuzz target, in place of the
// module that the program loads.
#pragma once

#include "mail/mime_interface.h"
#include "mail/mime_supply.h"

namespace ruvo::test {

class LinkedMime final : public MimeSupply {
 public:
  const RuvoMimeInterface* mime() override { return ruvo_mime_interface(); }
};

}  // namespace ruvo::test
