// What the process may hold open, and what of it the programs it starts get.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace twk {

// How many files, sockets included, the process may have open at once: the
// system's soft limit as it is now (another program may change it while this
// one runs). Nothing where the system sets no such limit (Windows).
std::optional<std::size_t> openFileLimit();

// Keeps a socket out of the programs this process starts, as every handle we
// open is kept (close-on-exec; not inherited on Windows). The networking
// library makes its sockets inheritable, and a child holding a copy of a
// connection would keep it open after the server has let it go.
void keepFromChildren(std::uintptr_t socket);

}  // namespace twk
