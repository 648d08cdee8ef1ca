// The files the user marked in the picker's list, as combine searches them.
#pragma once

#include <string>
#include <vector>

#include "parts/combine.h"
#include "picker/directory.h"

namespace ruvo {

// The marked entries of list, in list order, each the file directory + its
// name (directory ends in '/').
std::vector<PartSource> marked_files(const DirectoryList& list, const std::string& directory);

}  // namespace ruvo
