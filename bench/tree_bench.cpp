// How fast the tree of a large folder is built: buildTree in-process and
// GET /api/tree end to end through the real program, beside fd and find
// listing the same Markdown files in the same run. Absolute times on a shared
// machine are noise; the ratios are the result.
//
//   tree_bench [folder]   (default: a generated folder, removed afterwards)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/routes/routes.h"
#include "harness.h"
#include "measure.h"
#include "workspace/root.h"
#include "workspace/tree.h"

namespace {

namespace fs = std::filesystem;
using twk::bench::countLines;
using twk::bench::medianMs;

constexpr int topFolders = 100;
constexpr int subFolders = 49;     // 100 + 100 × 49 = 5,000 folders
constexpr int docsPerFolder = 10;  // 50,000 Markdown files
constexpr int runs = 9;

void touch(const fs::path& p) { std::ofstream(p) << "# x\n"; }

// 5,000 folders of ten Markdown files and two other files each, with mixed
// case names for the sort, and a node_modules of 2,000 more that is pruned.
void generate(const fs::path& root) {
  for (int t = 0; t < topFolders; ++t) {
    const fs::path top = root / ((t % 3 ? "Parte-" : "parte_") + std::to_string(t));
    for (int s = -1; s < subFolders; ++s) {
      const fs::path folder = s < 0 ? top : top / ("sección " + std::to_string(s));
      fs::create_directories(folder);
      for (int d = 0; d < docsPerFolder; ++d) {
        touch(folder / ((d % 2 ? "Nota-" : "nota_") + std::to_string(d) + ".md"));
      }
      touch(folder / "datos.txt");
      touch(folder / "imagen.png");
    }
  }
  for (int p = 0; p < 200; ++p) {
    const fs::path pkg = root / "node_modules" / ("pkg" + std::to_string(p));
    fs::create_directories(pkg);
    for (int d = 0; d < docsPerFolder; ++d) touch(pkg / ("README" + std::to_string(d) + ".md"));
  }
}

long countFiles(const twk::node& n) {
  long count = n.dir ? 0 : 1;
  for (const auto& c : n.children) count += countFiles(c);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<twk::test::TempDir> generated;
  fs::path root;
  if (argc > 1) {
    root = argv[1];
  } else {
    generated.emplace();
    root = generated->path();
    std::printf("generating %d folders of %d Markdown files in %s…\n",
                topFolders * (subFolders + 1), docsPerFolder, root.c_str());
    generate(root);
  }
  const std::string rootText = root.string();

  long treeFiles = 0;
  const double build = medianMs(runs, [&] {
    auto tree = twk::buildTree(rootText, ".");
    treeFiles = tree ? countFiles(*tree) : -1;
  });

  // The same walk with the JSON reply written, still without HTTP.
  twk::replaceRoot(rootText);
  const double handled = medianMs(runs, [&] { (void)twk::handleTree(twk::Request()); });

  twk::test::Served served(root);
  std::size_t replyBytes = 0;
  const double endToEnd = medianMs(
      runs, [&] { replyBytes = twk::test::request(served.port, "GET", "/api/tree").body.size(); });

  // The same files: hidden names and the skipped folders left out.
  const std::vector<std::string> fd = {"fdfind", "-e",     "md", "-E", "node_modules", "-E",
                                       "vendor", "--type", "f",  ".",  rootText};
  const std::vector<std::string> find = {
      "find",         rootText, "(",     "-name",  ".*",    "-o",     "-name",
      "node_modules", "-o",     "-name", "vendor", ")",     "-prune", "-o",
      "-type",        "f",      "-name", "*.md",   "-print"};
  std::optional<long> fdFiles, findFiles;
  const double fdMs = medianMs(runs, [&] { fdFiles = countLines(fd); });
  const double findMs = medianMs(runs, [&] { findFiles = countLines(find); });

  std::printf("files listed: buildTree %ld, fd %ld, find %ld\n", treeFiles, fdFiles.value_or(-1),
              findFiles.value_or(-1));
  std::printf("median of %d runs, ms:\n", runs);
  std::printf("  buildTree (in-process)   %8.1f\n", build);
  std::printf("  handleTree (in-process)  %8.1f\n", handled);
  std::printf("  GET /api/tree (%5.1f MB) %8.1f\n", replyBytes / 1e6, endToEnd);
  if (fdFiles) std::printf("  fd -e md                 %8.1f\n", fdMs);
  if (findFiles) std::printf("  find -name '*.md'        %8.1f\n", findMs);
  if (fdFiles) {
    std::printf("buildTree / fd   = %.2f   (goal: at most 1)\n", build / fdMs);
    std::printf("GET /api/tree / fd = %.2f\n", endToEnd / fdMs);
  } else {
    std::printf("fd is not installed (Debian package fd-find): no fd ratio\n");
  }
  if (findFiles) std::printf("buildTree / find = %.2f\n", build / findMs);
  return 0;
}
