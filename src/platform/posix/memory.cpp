#include "platform/memory.h"

#include <malloc.h>

namespace twk {

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace twk
