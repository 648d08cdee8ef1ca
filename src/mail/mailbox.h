// What kind of mailbox an input is, told from its first bytes or, for a
// Maildir folder, from the folders in it. An input that is none is
// searched for encoded texts and parts as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ruvo {

enum class MailboxKind {
  none,
  mbox,     // messages one after another, each behind a line that begins "From "
  maildir,  // a folder with cur/ and new/, one message a file
  message,  // one saved message: header lines, an empty line, the body
};

// How far into a file its header lines are looked for: a saved message
// whose headers do not end within this is searched as plain text.
constexpr size_t MESSAGE_HEADER_REACH = 256 * 1024;

// The kind of the file or folder at path; none when a read of its
// beginning failed.
std::optional<MailboxKind> mailbox_kind(FileSystem& files, const std::string& path);

// Whether a file that begins with these bytes (up to MESSAGE_HEADER_REACH
// of them, or the whole file when it is shorter) is an mbox or a saved
// message, or neither.
MailboxKind kind_of_beginning(std::string_view beginning);

// Whether every message of an mbox or a saved message reads as its body
// stands, told from the messages' own headers alone: none of them names a
// multipart or message type, quoted-printable, base64 or format=flowed,
// in any case. Every line that begins with "From " is taken for the start
// of a message, more than the parser takes, so that a yes is never wrong;
// a no says only that the MIME reading must tell. A file with a message
// whose headers run past 256 KiB stands as it is: the parser would hold
// them many times over (the texts in it are still found, as they stand).
// A saved message (kind
// message) is one message, whose body is read as one whatever its lines
// begin with: its own headers alone tell, and the body is not read. None
// when a read failed.
std::optional<bool> bodies_stand(FileSystem& files, const std::string& path, MailboxKind kind);

// The same for headers already read: whether they name any of those.
bool headers_need_reading(std::string_view headers);

// The paths of the messages of a Maildir folder, those in cur/ and new/
// alike, in the order of delivery: of their names, which begin with the
// delivery time, runs of digits compared as numbers.
std::vector<std::string> maildir_messages(FileSystem& files, const std::string& folder);

}  // namespace ruvo
