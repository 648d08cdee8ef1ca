/*
 * Implements two GMime stream classes: one reads a range of the file through MessageBytes, the
 * other hands what is written to a ByteSink. GMime calls them through the tables that the
 * class_init functions fill. Reads go from file_read() to MessageBytes::copy() and on to the
 * program's callback, with the thread's ReadingBytes, if there is one, taking the place of the
 * bytes the stream was made with. Positions and bounds of file streams are offsets in the whole
 * file, for substreams too.
 */
#include "mail/mime_streams.h"

#include <algorithm>
#include <mutex>

namespace {

// parent must stay the first member: GObject and file_of() cast between a pointer to the stream
// and a pointer to the whole struct.
struct RuvoFileStream {
  GMimeStream parent;
  ruvo::MessageBytes* bytes;
};
struct RuvoFileStreamClass {
  GMimeStreamClass parent_class;
};

struct RuvoSinkStream {
  GMimeStream parent;
  ruvo::ByteSink* sink;
};
struct RuvoSinkStreamClass {
  GMimeStreamClass parent_class;
};

}  // namespace

// The macro declares the init and class_init functions static at this scope, so they are defined
// below outside the unnamed namespace.
G_DEFINE_TYPE(RuvoFileStream, ruvo_file_stream, GMIME_TYPE_STREAM)
G_DEFINE_TYPE(RuvoSinkStream, ruvo_sink_stream, GMIME_TYPE_STREAM)

namespace {

RuvoFileStream* file_of(GMimeStream* stream) { return reinterpret_cast<RuvoFileStream*>(stream); }

ssize_t file_read(GMimeStream* stream, char* buffer, size_t length) {
  const gint64 left = stream->bound_end - stream->position;
  if (left <= 0) return 0;
  // Stops at the stream's own bound: at 450 in a stream ending at 500, a request for 4096 bytes
  // becomes 50.
  const auto want = static_cast<int64_t>(std::min<gint64>(left, static_cast<gint64>(length)));
  ruvo::MessageBytes* bytes = ruvo::ReadingBytes::current();
  if (bytes == nullptr) bytes = file_of(stream)->bytes;
  const int64_t got = bytes->copy(stream->position, reinterpret_cast<uint8_t*>(buffer), want);
  // Bytes were still due within the bounds, so even a count of 0 is a failure here and not an end.
  if (got <= 0) {
    // The file is shorter than it was measured, or cannot be read.
    bytes->fail();
    return -1;
  }
  stream->position += got;
  return static_cast<ssize_t>(got);
}

ssize_t no_write(GMimeStream*, const char*, size_t) { return -1; }
int nothing_to_do(GMimeStream*) { return 0; }

gboolean file_eos(GMimeStream* stream) { return stream->position >= stream->bound_end; }

int file_reset(GMimeStream* stream) {
  stream->position = stream->bound_start;
  return 0;
}

// Offsets are those of the file. In a stream over 200 to 500, -100 from the end goes to 400, while
// an absolute 100 is refused with -1 and the position stays.
gint64 file_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  gint64 to = offset;
  if (whence == GMIME_STREAM_SEEK_CUR) to = stream->position + offset;
  if (whence == GMIME_STREAM_SEEK_END) to = stream->bound_end + offset;
  if (to < stream->bound_start || to > stream->bound_end) return -1;
  stream->position = to;
  return to;
}

gint64 file_tell(GMimeStream* stream) { return stream->position; }

gint64 file_length(GMimeStream* stream) { return stream->bound_end - stream->bound_start; }

// Returns a new reference that the caller owns. The construct call sets the bounds and puts the
// position at start.
GMimeStream* cut_file(ruvo::MessageBytes& bytes, gint64 start, gint64 end) {
  auto* file = static_cast<RuvoFileStream*>(g_object_new(ruvo_file_stream_get_type(), nullptr));
  file->bytes = &bytes;
  GMimeStream* stream = &file->parent;
  g_mime_stream_construct(stream, start, end);
  return stream;
}

// The new stream shares the MessageBytes but not the position, so it can be read independently of
// where this one stands.
GMimeStream* file_substream(GMimeStream* stream, gint64 start, gint64 end) {
  return cut_file(*file_of(stream)->bytes, start, end);
}

ssize_t sink_write(GMimeStream* stream, const char* data, size_t length) {
  reinterpret_cast<RuvoSinkStream*>(stream)->sink->take(reinterpret_cast<const uint8_t*>(data),
                                                        length);
  // The position serves only as a count of the bytes written, which file_tell() reports for this
  // class too.
  stream->position += static_cast<gint64>(length);
  return static_cast<ssize_t>(length);
}

ssize_t no_read(GMimeStream*, char*, size_t) { return -1; }
gboolean always_ended(GMimeStream*) { return TRUE; }
gint64 no_seek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
gint64 no_length(GMimeStream*) { return -1; }
GMimeStream* no_substream(GMimeStream*, gint64, gint64) { return nullptr; }

}  // namespace

static void ruvo_file_stream_class_init(RuvoFileStreamClass* klass) {
  GMimeStreamClass* stream = &klass->parent_class;
  stream->read = file_read;
  stream->write = no_write;
  stream->flush = nothing_to_do;
  stream->close = nothing_to_do;
  stream->eos = file_eos;
  stream->reset = file_reset;
  stream->seek = file_seek;
  stream->tell = file_tell;
  stream->length = file_length;
  stream->substream = file_substream;
}

static void ruvo_file_stream_init(RuvoFileStream* file) { file->bytes = nullptr; }

static void ruvo_sink_stream_class_init(RuvoSinkStreamClass* klass) {
  GMimeStreamClass* stream = &klass->parent_class;
  stream->read = no_read;
  stream->write = sink_write;
  stream->flush = nothing_to_do;
  stream->close = nothing_to_do;
  stream->eos = always_ended;
  stream->reset = nothing_to_do;
  stream->seek = no_seek;
  stream->tell = file_tell;
  stream->length = no_length;
  stream->substream = no_substream;
}

static void ruvo_sink_stream_init(RuvoSinkStream* sink) { sink->sink = nullptr; }

namespace ruvo {

// One per thread, so a reading on one thread does not change where a parser on another gets its
// bytes.
thread_local MessageBytes* ReadingBytes::current_ = nullptr;

void start_mime() {
  static std::once_flag started;
  std::call_once(started, [] { g_mime_init(); });
}

// Once a read has failed, each later call fails without asking the program again. With a length of
// 1000, 64 bytes from 990 become 10, and from 1000 on the answer is 0.
int64_t MessageBytes::copy(int64_t offset, uint8_t* to, int64_t n) {
  if (failed_) return -1;
  n = std::min(n, length() - offset);
  if (n <= 0) return 0;
  const int64_t got = bytes_.copy(bytes_.context, offset, to, n);
  if (got <= 0) {
    failed_ = true;
    return -1;
  }
  // A callback that reports more than it was asked for must not move the position past the bytes
  // requested.
  return std::min(got, n);
}

GMimeStream* file_stream_new(MessageBytes& bytes, int64_t start) {
  return cut_file(bytes, start, bytes.length());
}

GMimeStream* sink_stream_new(ByteSink& sink) {
  auto* stream = static_cast<RuvoSinkStream*>(g_object_new(ruvo_sink_stream_get_type(), nullptr));
  stream->sink = &sink;
  // An end of -1 means no bound, as the amount to be written is not known beforehand.
  g_mime_stream_construct(&stream->parent, 0, -1);
  return &stream->parent;
}

}  // namespace ruvo
