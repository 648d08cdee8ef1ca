#include "codec/names.h"

#include <climits>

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

bool usable_output_name(std::string_view bare_name) {
  if (bare_name.empty() || bare_name == "." || bare_name == "..") return false;
  if (bare_name.size() > host_name_max()) return false;
  for (char c : bare_name) {
    auto u = static_cast<unsigned char>(c);
    // A separator left in would lead out of the current directory.
    if (u < 32 || u == 127 || c == '/') return false;
  }
  return true;
}

std::string visible_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      shown += '^';
      shown += static_cast<char>(u ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace ruvo
