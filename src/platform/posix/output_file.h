// Where an output lives until it is closed, and how it then takes a name.
//
// An output is written into a temporary beside its final name, so that an
// interrupted run neither leaves a half file under that name nor destroys
// the file it was to replace. Where the host allows it the temporary is an
// unnamed file (O_TMPFILE) that is linked into place at the end, so that
// even a run killed outright leaves nothing behind; elsewhere it is a
// hidden file ".NAME.ruvo-PID-N" that the signal handler removes. Outputs
// never follow a symbolic link: a link of the output's name is replaced or,
// when nothing may be replaced, kept.
#pragma once

#include <string>

namespace ruvo::posix {

// Which temporaries outputs are written into; tests choose the named ones
// to reach the path that hosts without unnamed files take.
enum class OutputTemporaries { unnamed_where_possible, named };

struct OutputFile {
  int fd = -1;
  std::string directory;  // what the paths of the output begin with ("" or ending in '/')
  std::string name;       // the bare name it is to take
  std::string temp_path;  // the named temporary; empty for an unnamed one
};

// Opens the temporary of an output of this bare name in the directory that
// its paths begin with ("" for the current directory), for reading and
// writing. fd is -1 on failure, with errno set.
OutputFile open_output(const std::string& directory, const std::string& name,
                       OutputTemporaries temporaries);

// How naming went: err is 0 or the errno of the failure, name the bare name
// the output took (empty when it took none).
struct OutputNaming {
  int err = 0;
  std::string name;
};

// Gives the output, whose data are all written, its name; fd stays open.
// With replace it takes its own name, replacing whatever stood there, and
// gets the permission bits of a regular file it replaces. Without, it takes
// its own name when that is free and otherwise the first free one of
// NAME.1, NAME.2, ..., never overwriting a file that appeared meanwhile.
// When no name can be given, a named temporary is removed.
OutputNaming name_output(const OutputFile& output, bool replace);

// Drops an output that is not to be kept: its named temporary is removed.
// fd stays open.
void discard_output(const OutputFile& output);

}  // namespace ruvo::posix
