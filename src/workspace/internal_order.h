// The one order of names inside the workspace, for the tree and the folder
// browser alike: fully lower-cased, then compared byte by byte.
#pragma once

#include <vector>

#include "platform/text.h"

namespace twk {

// Sorts `items` by `nameOf(item)` in that order.
template <class T, class NameOf>
void sortByFoldedName(std::vector<T>& items, NameOf nameOf) {
  sortByLowerCased(items, nameOf, toLowerFull);
}

}  // namespace twk
