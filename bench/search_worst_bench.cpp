// Whether a hostile query costs the search more than an ordinary one: 10,000
// "a" against a 4 MB document made of near misses (runs of 9,999 "a" and a
// "b"), with and without regard to case, beside an ordinary word in the same
// document, through the real program (GET /api/search) in the same run.
// A matcher that compares the query at every place takes minutes here; the
// goal is at most 2 times the ordinary query.
//
//   search_worst_bench
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "measure.h"

namespace {

constexpr int runs = 9;
using twk::bench::median;
using twk::bench::timeMs;

}  // namespace

int main() {
  twk::test::TempDir root;
  std::string document = "# Un documento hostil\n\nUna palabra corriente: zanahoria.\n\n";
  const std::string nearMiss = std::string(9999, 'a') + "b";
  while (document.size() < (4u << 20)) document += nearMiss;
  document += "\n";
  root.write("hostil.md", document);
  std::printf("one document of %.1f MB; medians of %d warm runs of GET /api/search, in ms\n\n",
              document.size() / 1e6, runs);

  twk::test::Served served(root.path());
  const std::string hostile(10000, 'a');
  struct Row {
    const char* name;
    std::string query;
    bool caseSensitive;
  } rows[] = {
      {"ordinary word, ignoring case", "zanahoria", false},
      {"ordinary word, case-sensitive", "zanahoria", true},
      {"10,000 \"a\", ignoring case", hostile, false},
      {"10,000 \"a\", case-sensitive", hostile, true},
  };
  // Each round runs every query once, so that a change of load on the
  // machine falls on all of them alike; the first round warms up.
  std::vector<std::vector<double>> ms(std::size(rows));
  std::vector<long> totals(std::size(rows), -1);
  for (int round = 0; round <= runs; ++round) {
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const std::string target =
          "/api/search?q=" + rows[i].query + "&case=" + (rows[i].caseSensitive ? "1" : "0");
      const double took = timeMs([&] {
        auto reply = nlohmann::json::parse(twk::test::request(served.port, "GET", target).body,
                                           nullptr, false);
        totals[i] = reply.is_object() ? reply["total"].get<long>() : -1;
      });
      if (round > 0) ms[i].push_back(took);
    }
  }
  std::printf("%-32s %9s %8s %6s\n", "", "ms", "/ordin.", "hits");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Each against the ordinary word searched the same way.
    const double reference = median(ms[rows[i].caseSensitive ? 1 : 0]);
    std::printf("%-32s %9.1f %8.2f %6ld\n", rows[i].name, median(ms[i]), median(ms[i]) / reference,
                totals[i]);
  }
  std::printf("\ngoal: 10,000 \"a\" / the ordinary word at most 2, either case\n");
  return 0;
}
