// The interface between the program and the module that reads messages as
// MIME. The module holds everything that needs the MIME library (and the
// library itself, with all it loads); the program loads it only when an
// input is a mailbox whose messages must be read. Plain C across the
// boundary: the module keeps no state between calls but what a handle of
// messages holds, takes the file's bytes through the program's callback,
// and hands its readings to the program's sink.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The bytes of one file of messages, as the program reads them.
struct RuvoMimeBytes {
  void* context;
  int64_t length;
  // Copies up to n bytes from offset on (offset < length) into to; the
  // count. Anything below 1 says the file could not be read there, and
  // ends the reading of the file.
  int64_t (*copy)(void* context, int64_t offset, uint8_t* to, int64_t n);
};

// Where a reading goes, a block at a time.
struct RuvoMimeSink {
  void* context;
  void (*take)(void* context, const uint8_t* data, size_t n);
};

// The messages of one file, parsed one at a time.
struct RuvoMimeMessages;
// One message that the parser made, taken to be read.
struct RuvoMimeMessage;

// What next() found.
enum RuvoMimeNext {
  RUVO_MIME_END = 0,      // nothing more (or a read failed)
  RUVO_MIME_MESSAGE = 1,  // a message, made of the bytes [begin, end)
  RUVO_MIME_REST = 2,     // no message could be made of [begin, the file's end)
};

// What a reading held, in flags.
enum RuvoMimeSeen {
  RUVO_MIME_TEXT_SEEN = 1,  // the marker of an encoded text
  RUVO_MIME_PART_SEEN = 2,  // the marker of a part or a recovery part
  RUVO_MIME_UNDONE = 4,     // a transfer encoding or format=flowed was undone
  // Which of them, for the program to tell.
  RUVO_MIME_QUOTED_PRINTABLE = 8,
  RUVO_MIME_BASE64 = 16,
  RUVO_MIME_FLOWED = 32,
};

struct RuvoMimeInterface {
  // RUVO_MIME_VERSION, and the size of this table, for the program to
  // refuse a module of another build.
  uint32_t version;
  uint32_t size;
  // The messages of bytes from offset start on, which must outlive the
  // handle: an mbox's (mbox != 0) or a single message's. The bytes before
  // start need not be there: a piece of an mbox that begins at one of its
  // "From " lines is parsed as the whole mbox's parser would parse it.
  RuvoMimeMessages* (*open)(const RuvoMimeBytes* bytes, int mbox, int64_t start);
  // Parses the next message (RuvoMimeNext), and where it lies.
  int (*next)(RuvoMimeMessages* messages, int64_t* begin, int64_t* end);
  // Whether the reading of the message next() found can differ from its
  // bodies as they stand; its bodies are not read.
  int (*needs_reading)(RuvoMimeMessages* messages);
  // The message next() found, to be read and released; null when next()
  // found none.
  RuvoMimeMessage* (*take)(RuvoMimeMessages* messages);
  // Writes the reading of the message into out: the bodies of its parts
  // one after another, each with its transfer encoding undone and a line
  // end of its own, read from bytes (the file's, or a copy of the
  // message's own bytes at the same offsets). What it held
  // (RuvoMimeSeen). A taken message may be read and released on another
  // thread than the one that parses the next, one call at a time.
  int (*read)(RuvoMimeMessage* message, const RuvoMimeBytes* bytes, const RuvoMimeSink* out);
  void (*release)(RuvoMimeMessage* message);
  void (*close)(RuvoMimeMessages* messages);
};

#define RUVO_MIME_VERSION 4u
// The one symbol the module exports: a function that gives its table.
#define RUVO_MIME_ENTRY "ruvo_mime_interface"
typedef const RuvoMimeInterface* (*RuvoMimeEntry)(void);

// The module's entry; the tests and fuzz targets link the module's code
// and call it directly.
const RuvoMimeInterface* ruvo_mime_interface(void);
}
