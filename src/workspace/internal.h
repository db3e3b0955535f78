// What the files of the workspace share with each other and with its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "workspace/workspace.h"

namespace twk {

// Assembles the tree of a list of page-relative file paths ("/"
// separators), taken as they are: no cleaning, no Markdown test, no skipping.
node treeFromPaths(std::string rootName, const std::vector<std::string>& paths);

// Orders siblings by their lower-cased names (`toLowerFull`), compared
// byte by byte: no natural number order, punctuation by its byte.
void sortNodes(std::vector<node>& nodes);

// The name the tree gives the root folder: its last element ("\" for a bare
// drive root), or the distribution's name for the top of a WSL share.
std::string rootNodeName(std::string_view root, PathFlavour flavour);

// The content type /raw/ sends for a file of this name that starts with
// these bytes.
std::string mediaType(std::string_view name, std::string_view head);

}  // namespace twk
