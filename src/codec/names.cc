#include "codec/names.h"

#include <climits>

#include "text/fit.h"

namespace ruvo {

std::string_view base_name_of(std::string_view path) {
  size_t cut = path.find_last_of(":\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view stem_of(std::string_view base_name) {
  return base_name.substr(0, base_name.find('.'));
}

DerivedNames derive_names(std::string_view path) {
  DerivedNames names;
  names.base_name = std::string(base_name_of(path));
  names.output_name = std::string(stem_of(names.base_name)) + ".RVO";
  return names;
}

std::string header_name(std::string_view base_name) {
  std::string name(base_name);
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F) c = '_';
  }
  return name;
}

size_t host_name_max() {
#ifdef NAME_MAX
  return NAME_MAX;
#else
  return 255;
#endif
}

namespace {

// Whether name[i] starts a control character of the C1 range (U+0080 to
// U+009F) written in UTF-8, as the host's names are. A terminal may take one
// for the start of a control sequence. The bytes 80h to 9Fh alone are
// letters of the code page that encoded names come from, and stay.
bool c1_control_at(std::string_view name, size_t i) {
  return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
         (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
}

}  // namespace

bool usable_output_name(std::string_view bare_name) {
  if (bare_name.empty() || bare_name == "." || bare_name == "..") return false;
  if (bare_name.size() > host_name_max()) return false;
  for (size_t i = 0; i < bare_name.size(); ++i) {
    auto u = static_cast<unsigned char>(bare_name[i]);
    // A separator left in would lead out of the current directory.
    if (u < 32 || u == 127 || u == '/' || c1_control_at(bare_name, i)) return false;
  }
  return true;
}

std::string visible_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    auto u = static_cast<unsigned char>(name[i]);
    if (c1_control_at(name, i)) {
      // As cat -v shows the code: M- and the control 80h below it.
      u = static_cast<unsigned char>(name[++i]) & 0x7F;
      shown += "M-";
    }
    append_shown_ascii(shown, u);
  }
  return shown;
}

}  // namespace ruvo
