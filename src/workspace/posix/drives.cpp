#include "workspace/workspace.h"

namespace twk {

// One tree holds every file system here: its root is the only place to offer.
std::vector<std::string> drives() { return {"/"}; }

}  // namespace twk
