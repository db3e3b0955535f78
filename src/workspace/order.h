// The one order of names inside the workspace: lower-cased with the simple
// Unicode mapping, then compared byte by byte.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/unicode.h"

namespace twk {

// Sorts `items` by `nameOf(item)` in that order. Each name is lower-cased once,
// not once per comparison.
template <class T, class NameOf>
void sortByFoldedName(std::vector<T>& items, NameOf nameOf) {
  if (items.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    keys.emplace_back(toLowerSimple(nameOf(items[i])), i);
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace twk
