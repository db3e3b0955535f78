// The process's own memory.
#pragma once

namespace twk {

// Gives the system back the memory the allocator still holds from freed
// blocks. After a burst of large requests the allocator keeps what they
// used, spread over the arenas of the threads that served them; a program
// that then sits idle should not stay that big.
void releaseFreeMemory();

}  // namespace twk
