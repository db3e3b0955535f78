// How fast a search of a large folder is: GET /api/search end to end through
// the real program, beside ripgrep and GNU grep searching the same files for
// the same text in the same run, for a rare and a frequent word, with and
// without regard to case. Absolute times on a shared machine are noise; the
// ratios are the result.
//
//   search_bench [folder]
//
// Without a folder the corpus is generated in the temporary folder and
// removed afterwards; a folder that does not exist yet is generated and kept,
// so later runs can reuse it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "measure.h"
#include "platform/escapes.h"
#include "search/search.h"

namespace {

namespace fs = std::filesystem;
using twk::bench::countLines;
using twk::bench::median;
using twk::bench::timeMs;

constexpr int folders = 200;
constexpr int filesPerFolder = 100;  // 20,000 Markdown files
constexpr int runs = 5;
constexpr const char* rareWord = "zanahoria";
constexpr const char* frequentWord = "para";

// Deterministic, so every generated corpus is the same.
struct Rng {
  std::uint64_t state = 0x9E3779B97F4A7C15;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1D;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  bool chance(double p) { return (next() >> 11) * 0x1.0p-53 < p; }
};

// Spanish and English prose: about a third of the words carry an accent.
const char* const vocabulary[] = {
    "para",
    "de",
    "la",
    "que",
    "el",
    "en",
    "y",
    "los",
    "se",
    "del",
    "las",
    "un",
    "por",
    "con",
    "una",
    "su",
    "al",
    "es",
    "lo",
    "como",
    "más",
    "pero",
    "sus",
    "le",
    "ya",
    "o",
    "este",
    "sí",
    "porque",
    "esta",
    "entre",
    "cuando",
    "muy",
    "sin",
    "sobre",
    "también",
    "me",
    "hasta",
    "hay",
    "donde",
    "quien",
    "desde",
    "todo",
    "nos",
    "durante",
    "todos",
    "uno",
    "les",
    "ni",
    "contra",
    "otros",
    "ese",
    "eso",
    "ante",
    "ellos",
    "información",
    "canción",
    "después",
    "está",
    "año",
    "niño",
    "corazón",
    "según",
    "análisis",
    "código",
    "configuración",
    "versión",
    "función",
    "página",
    "módulo",
    "the",
    "of",
    "and",
    "to",
    "in",
    "is",
    "that",
    "for",
    "it",
    "as",
    "with",
    "was",
    "on",
    "be",
    "server",
    "request",
    "document",
    "folder",
    "search",
    "markdown",
    "editor",
    "preview",
    "export",
    "settings",
    "window",
    "browser",
    "distribution",
    "`código`",
    "**nota**",
    "[enlace](https://example.com/docs)",
    "_énfasis_",
    "Straße",
};

void appendWords(Rng& rng, std::string& out, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    if (rng.chance(1.0 / 40000)) {
      out += rng.chance(0.5) ? "zanahoria" : "Zanahoria";
    } else if (rng.chance(1.0 / 20000)) {
      out += "İstanbul";  // lower-cases to fewer bytes
    } else {
      out += vocabulary[rng.below(std::size(vocabulary))];
    }
  }
}

// One line of a Markdown document, line feed included.
void appendLine(Rng& rng, std::string& out) {
  int kind = rng.below(1000);
  if (kind < 120) {
  } else if (kind < 170) {
    out += std::string(static_cast<std::size_t>(1 + rng.below(3)), '#') + " ";
    appendWords(rng, out, 3 + rng.below(4));
  } else if (kind < 370) {
    out += "- ";
    appendWords(rng, out, 5 + rng.below(11));
  } else if (kind < 450) {
    out += "    let value = compute(input, " + std::to_string(rng.below(1000)) + ");";
  } else if (kind < 530) {
    appendWords(rng, out, 60 + rng.below(90));  // a paragraph on one line
  } else if (kind < 535) {
    out += "| ";  // a wide table row
    for (int c = 0, n = 100 + rng.below(500); c < n; ++c) {
      appendWords(rng, out, 1);
      out += " | ";
    }
  } else if (kind < 545) {
    out += "日本語のテキストと中文的文字が混ざった行です。";
  } else {
    appendWords(rng, out, 8 + rng.below(18));
  }
  out += '\n';
}

// 200 folders of 100 documents, most of a few kilobytes, some much larger.
std::uintmax_t generate(const fs::path& root) {
  Rng rng;
  std::uintmax_t bytes = 0;
  std::string doc;
  for (int f = 0; f < folders; ++f) {
    const fs::path folder =
        root / ("tema-" + std::to_string(f / 20)) / ("parte " + std::to_string(f));
    fs::create_directories(folder);
    for (int d = 0; d < filesPerFolder; ++d) {
      int size = rng.chance(0.05)   ? 40000 + rng.below(80000)
                 : rng.chance(0.25) ? 15000 + rng.below(25000)
                                    : 3000 + rng.below(9000);
      doc.clear();
      while (doc.size() < static_cast<std::size_t>(size)) appendLine(rng, doc);
      std::ofstream(folder / ("nota-" + std::to_string(d) + ".md"), std::ios::binary) << doc;
      bytes += doc.size();
    }
  }
  return bytes;
}

std::uintmax_t folderBytes(const fs::path& root, long& files) {
  std::uintmax_t bytes = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      bytes += e.file_size();
      ++files;
    }
  }
  return bytes;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Row {
  std::string name;
  const char* query;
  bool caseSensitive;
};

// One search by all three, `runs` times over, interleaved so that a change
// of load on the machine falls on all of them alike.
void measure(const Row& row, int port, const fs::path& root) {
  const std::string target = std::string("/api/search?q=") + twk::percentEncode(row.query, "") +
                             "&case=" + (row.caseSensitive ? "1" : "0");
  std::vector<std::string> rg = {"rg", "-F", "-n", "-m", "50", "--glob", "*.md"};
  std::vector<std::string> grep = {"grep", "-rnIF", "-m", "50", "--include=*.md"};
  for (auto* tool : {&rg, &grep}) {
    if (!row.caseSensitive) tool->push_back("-i");
    tool->insert(tool->end(), {"-e", row.query, root.string()});
  }

  long ours = -1;
  twk::bench::ToolRun rgRun, grepRun;
  std::vector<double> oursMs, rgMs, grepMs, localCpu, rgCpu, grepCpu;
  for (int i = 0; i <= runs; ++i) {  // the first round warms up
    const double ourMs = timeMs([&] {
      auto reply =
          nlohmann::json::parse(twk::test::request(port, "GET", target).body, nullptr, false);
      ours = reply.is_object() ? reply["total"].get<long>() : -1;
    });
    const double rgWall = timeMs([&] { rgRun = twk::bench::runTool(rg); });
    const double grepWall = timeMs([&] { grepRun = twk::bench::runTool(grep); });
    const double before = cpuMs();
    (void)twk::searchLocal({}, root.string(), row.query, row.caseSensitive);
    const double local = cpuMs() - before;
    if (i == 0) continue;
    oursMs.push_back(ourMs);
    rgMs.push_back(rgWall);
    grepMs.push_back(grepWall);
    localCpu.push_back(local);
    rgCpu.push_back(rgRun.cpuMs);
    grepCpu.push_back(grepRun.cpuMs);
  }
  std::printf("%-25s %7.0f %7.0f %7.0f %6.2f %6.2f | %7.0f %7.0f %7.0f %6.2f %6.2f | %ld/%ld/%ld\n",
              row.name.c_str(), median(oursMs), median(rgMs), median(grepMs),
              median(oursMs) / median(rgMs), median(oursMs) / median(grepMs), median(localCpu),
              median(rgCpu), median(grepCpu), median(localCpu) / median(rgCpu),
              median(localCpu) / median(grepCpu), ours, rgRun.lines.value_or(-1),
              grepRun.lines.value_or(-1));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<twk::test::TempDir> generated;
  fs::path root;
  if (argc > 1) {
    root = argv[1];
    if (!fs::exists(root)) {
      std::printf("generating the corpus in %s…\n", root.c_str());
      generate(root);
    }
  } else {
    generated.emplace();
    root = generated->path();
    std::printf("generating the corpus in %s…\n", root.c_str());
    generate(root);
  }
  long files = 0;
  const std::uintmax_t bytes = folderBytes(root, files);
  std::printf("corpus: %ld files, %.0f MB; medians of %d warm runs, in ms\n\n", files, bytes / 1e6,
              runs);

  const Row rows[] = {
      {"rare, case-sensitive", rareWord, true},
      {"rare, ignoring case", rareWord, false},
      {"frequent, case-sensitive", frequentWord, true},
      {"frequent, ignoring case", frequentWord, false},
  };

  // The searches in this process first, alone, for the memory they take.
  const long rssBefore = peakRssKiB();
  for (const Row& row : rows) {
    (void)twk::searchLocal({}, root.string(), row.query, row.caseSensitive);
  }
  const long rssAfter = peakRssKiB();

  twk::test::Served served(root);
  std::printf("%-25s %31s | %39s | %s\n", "", "wall: GET /api/search, rg, grep",
              "CPU: searchLocal in-process, rg, grep", "lines found");
  std::printf("%-25s %7s %7s %7s %6s %6s | %7s %7s %7s %6s %6s | %s\n", "", "ours", "rg", "grep",
              "/rg", "/grep", "ours", "rg", "grep", "/rg", "/grep", "ours (≤ 1000)/rg/grep");
  for (const Row& row : rows) measure(row, served.port, root);
  std::printf("\ngoal: GET /api/search / rg at most 1.5 case-sensitive, at most 2 ignoring case\n");
  std::printf("peak memory of the in-process searches: %.1f MB above the %.1f MB before\n",
              (rssAfter - rssBefore) / 1024.0, rssBefore / 1024.0);
  return 0;
}
