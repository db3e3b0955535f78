#include "app/app.h"

namespace twk {

int runMain(int, char**) { return 0; }

}  // namespace twk
