// What the decoder and combine read for an input: the input itself, or,
// when it is a mailbox (an mbox, a Maildir folder, one saved message),
// the MIME readings of its messages, written into a scratch file that
// lives as long as this object. Combine reads its inputs again when it
// joins, so the object lives until the run ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/mime_supply.h"
#include "parts/combine.h"
#include "platform/file_system.h"

namespace ruvo {

class MailReadings {
 public:
  // The MIME reading comes from mime, asked only when a mailbox needs it.
  // An mbox is read in pieces on piece_helpers threads beside the
  // program's, or, with none, one message after another.
  MailReadings(FileSystem& files, MimeSupply& mime, int piece_helpers = default_piece_helpers());
  ~MailReadings();
  MailReadings(const MailReadings&) = delete;
  MailReadings& operator=(const MailReadings&) = delete;

  // The file to read for the input at path, shown in reports as shown:
  // path itself when it is no mailbox, when its messages read as their
  // bodies stand, or when its reading could not be written; otherwise the
  // scratch file of its messages' readings. None when a read of the input
  // failed: what could not be read may have held texts.
  //
  // Each message is read as MIME. One whose reading holds no marker of an
  // encoded text or part, or whose reading undid a transfer encoding and
  // holds only texts that do not decode with their checksums, is read as
  // it stands instead. Without the MIME reading, every mailbox is read as
  // it stands.
  std::optional<PartSource> reading_of(const std::string& path, const std::string& shown);

  // A helper for each processor beside the program's, up to two: a third
  // gained little (the program's thread cuts and writes at about the pace
  // of two) and cost the memory of one more piece.
  static int default_piece_helpers();

 private:
  class Filling;

  FileSystem& files_;
  MimeSupply& mime_;
  int piece_helpers_;
  std::vector<int> scratches_;
  std::vector<std::string> kept_;
  // The last mbox's reading, where the platform lets it be read as it is
  // made.
  std::unique_ptr<Filling> filling_;
};

}  // namespace ruvo
