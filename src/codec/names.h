// The names that encode and split derive from the input's path.
#pragma once

#include <string>
#include <string_view>

namespace ruvo {

struct DerivedNames {
  std::string base_name;    // the path's last component
  std::string output_name;  // the base name up to its first '.', then ".RVO"
};

// The part of a path after its last ':', '\' or '/'.
std::string_view base_name_of(std::string_view path);
// The base name up to, not including, its first '.'.
std::string_view stem_of(std::string_view base_name);
DerivedNames derive_names(std::string_view path);

// The name written into a header: one whitespace-free word, so that it
// reads back as the same name. Spaces and control characters become '_'.
std::string header_name(std::string_view base_name);

// The longest file name the host allows.
size_t host_name_max();

}  // namespace ruvo
