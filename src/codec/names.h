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

// Names taken from outside input (the header of an encoded text, the
// header of a part) decide where an output goes, so they are checked before
// anything is created. The caller drops every drive and directory part first
// (base_name_of); what is left may name an output in the current directory
// unless it is empty, "." or "..", longer than the host allows, or holds a
// control character (codes 0 to 31 and 127, and U+0080 to U+009F in UTF-8).
bool usable_output_name(std::string_view bare_name);

// A name as it can be shown in a message or printed to a terminal: control
// characters in caret notation (ESC as ^[, DEL as ^?, U+009B as M-^[),
// everything else as it stands. Used to report a refused name without sending its control codes
// to the user's screen.
std::string visible_name(std::string_view name);

}  // namespace ruvo
