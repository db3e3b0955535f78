// A tree as one line, name(path)[children] with files without brackets, so
// tests compare whole trees in one readable assertion.
#pragma once

#include <string>

#include "workspace/tree.h"

namespace twk::test {

inline std::string outline(const node& n) {
  std::string s = n.name + "(" + n.path + ")";
  if (n.dir) {
    s += "[";
    for (std::size_t i = 0; i < n.children.size(); ++i)
      s += (i ? " " : "") + outline(n.children[i]);
    s += "]";
  }
  return s;
}

}  // namespace twk::test
