// The result of an operation in its two forms: a message box for the
// interactive program, printed lines for a batch run.
#pragma once

#include <string>

namespace ruvo {

struct Outcome {
  std::string line1;
  std::string line2 = "  ";
  int width = 40;
  // Exactly what a batch run prints to standard output, line ends included.
  std::string batch_text;
  // True only for the outcomes that mean everything was written.
  bool success = false;
};

}  // namespace ruvo

namespace ruvo {

// Outcomes that several operations share.
inline Outcome cant_open_outcome(const std::string& name) {
  return Outcome{"Can't open ", name, 40, "Can't open " + name + "\n", false};
}
inline Outcome disk_error_outcome(const std::string& name) {
  return Outcome{"Disk error while writing", name, 40, "Disk error while writing " + name + "\n",
                 false};
}
// An input that could not be read to its end.
inline Outcome read_error_outcome(const std::string& name) {
  return Outcome{"Disk error while reading", name, 40, "Disk error while reading " + name + "\n",
                 false};
}

}  // namespace ruvo
