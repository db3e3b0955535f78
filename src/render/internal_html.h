// Our HTML renderer over cmark-gfm's tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm.h>

#include "render/render.h"

namespace twk {

// Appends the HTML of `document` to `out`. `source` is the exact text the
// document was parsed from (with source positions): heading ids are taken
// from it. The core extensions must be registered. With `blocks`, the
// top-level blocks written are appended there, their offsets into `out`.
void writeHtml(cmark_node* document, std::string_view source, std::string& out,
               std::vector<Block>* blocks = nullptr);

}  // namespace twk
