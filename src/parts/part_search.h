// Combine's search: every file given, in order, read for data parts and
// recovery parts, each part found put into the set it belongs to. A part
// that cannot be used is reported and passed over.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "partfile/part_scanner.h"
#include "parts/combine.h"
#include "parts/combine_log.h"
#include "parts/part_sets.h"
#include "platform/file_system.h"
#include "report/reporter.h"

namespace ruvo {

// The fields a part's header shares with its trailer: "N of COUNT of file
// NAME".
struct PartFields {
  int number = 0;
  int count = 0;
  std::string name;
};

// The rest of a trailer: the format version, and from version 2 on the
// checksum and the date and time.
struct TrailerFields {
  std::optional<int> version;
  uint32_t checksum = 0;
  std::optional<int32_t> date_time;
};

// A trailer found for a header: its fields as they stand on its line, and,
// where a wrap may have cut the line after the name, those of the line
// joined with the next one when that holds nothing but the rest of them.
struct TrailerRead {
  TrailerFields line;
  std::optional<TrailerFields> joined;
};

// Where the body of a part found lies, in the file of this path.
struct BodyRange {
  std::string path;
  int64_t start = 0;
  int64_t end = 0;
};

// The quote prefix before a header's marker on its line: a run of '>' and
// blanks with at least one '>'.
struct QuotePrefix {
  int depth = 0;  // its '>'
  std::string text;
};

class PartSearch {
 public:
  PartSearch(FileSystem& platform, Reporter& reporter, CombineLog& log, PartSets& sets,
             int64_t block_size)
      : platform_(platform),
        reporter_(reporter),
        log_(log),
        sets_(sets),
        scanner_(platform, block_size) {}

  // False once combine is to stop (a file that cannot be opened), its
  // reason reported.
  bool run(const std::vector<PartSource>& files);
  // Every body found from now on, data part or recovery part, is noted in
  // bodies, also that of a copy the set already has.
  void note_bodies(std::vector<BodyRange>& bodies) { bodies_ = &bodies; }

 private:
  void search_file(const PartSource& file);
  QuotePrefix quote_before(int64_t marker_at) const;
  // Whether the header read names a part the table can hold.
  bool usable(const PartFields& header, const PartSource& file);
  bool known_unended(const PartFields& header, int64_t data_start) const;
  std::optional<TrailerRead> find_trailer(const PartFields& header, int64_t data_start,
                                          int quote_depth, int64_t& data_end);
  std::optional<TrailerFields> joined_trailer(const std::string& line_rest, int quote_depth);
  bool read_part(const PartSource& file, const PartFields& header, const QuotePrefix& quote);
  // The part never ended whose body runs up to at, when a wrap cut its
  // trailer's line inside the marker or the fields before the name and
  // the pieces join into its trailer: put into its set once it proves
  // (true), or left to wait for the part before it (true as well).
  bool ended_by_cut_trailer(int64_t at);
  // Puts a part found by its cut trailer into its set when its body
  // proves; the search's report of a part never ended is withdrawn then.
  bool add_by_cut_trailer(const PartFields& header, const TrailerFields& trailer,
                          const PartRecord& record, std::optional<size_t> report);
  bool added_by_joined_trailer(const PartFields& header, const TrailerRead& trailer,
                               const PartRecord& record);
  // Whether the part before this one is still to be found.
  bool waits_for_part_before(const PartFields& header, const TrailerFields& trailer) const;
  // Proves or keeps as they are the parts that waited (see waiting_).
  void prove_waiting();
  void add_recovery_part(const PartSource& file, int64_t marker_at);
  // A part never ended runs up to the next part's marker, or to the end
  // of the file.
  void end_cut(int64_t at);

  FileSystem& platform_;
  Reporter& reporter_;
  CombineLog& log_;
  PartSets& sets_;
  PartScanner scanner_;
  // In the file being searched, from this offset on: where the last end
  // marker of each kind of trailer stands.
  int64_t trailers_known_from_ = INT64_MAX;
  std::unordered_map<std::string, int64_t> trailers_after_;
  std::vector<BodyRange>* bodies_ = nullptr;
  // The part never ended whose body the search is passing over.
  struct Unended {
    PartFields header;
    CutPart part;
  };
  std::optional<Unended> unended_;
  // Parts found by their cut trailers before the part ahead of them, which
  // says where a byte-mode body began: proved once the search is over, or
  // kept as never ended.
  struct Waiting {
    PartFields header;
    TrailerFields trailer;  // as joined
    PartRecord record;      // with that trailer's checksum
    // Where it does not prove: the part never ended, or else the trailer
    // as it stands on its line.
    std::optional<CutPart> cut;
    TrailerFields line;
  };
  std::vector<Waiting> waiting_;
};

}  // namespace ruvo
