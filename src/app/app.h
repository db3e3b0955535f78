// Process entry: command line, listener, the two modes, and the small shell
// functions other parts of the program use.
#pragma once

#include <string>

namespace twk {

int runMain(int argc, char** argv);

}  // namespace twk
