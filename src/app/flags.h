// The command line: three flags and one optional folder or Markdown file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

struct Flags {
  std::int64_t port = 8090;
  bool browser = false;
  bool noBrowser = false;
  std::vector<std::string> positional;  // what follows the flags
};

struct FlagParse {
  enum class Outcome { run, help, error } outcome = Outcome::run;
  Flags flags;
  std::string error;  // for Outcome::error
};

// Parses the arguments after the program name. A flag takes one or two
// dashes; a value follows "=" or comes as the next argument, except for
// booleans, which take one only after "=". Parsing stops at the first
// argument that is not a flag, or after a lone "--".
FlagParse parseFlags(const std::vector<std::string>& args);

// The flag list written with a parse error or for -h: name, type, usage text
// and default of each flag.
std::string flagUsage();

}  // namespace twk
