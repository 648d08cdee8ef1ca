/*
 * Gathers the marked entries under their host names, never the displayed aliases; with nothing
 * marked the result is empty.
 */
#include "picker/marked_files.h"

namespace ruvo {

std::vector<PartSource> marked_files(const DirectoryList& list, const std::string& directory) {
  std::vector<PartSource> files;
  for (int i = 0; i < list.file_count(); ++i) {
    const FileEntry& entry = list.entry(i);
    if (entry.selected != 0) files.push_back(PartSource{directory + entry.name, entry.name});
  }
  return files;
}

}  // namespace ruvo
