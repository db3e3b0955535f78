// render() against cmark-gfm's own parse and HTML renderer (same extensions,
// same options), its command-line program and, for reference, md4c's GitHub
// dialect, on the same inputs in the same run; prints the time ratios at the
// end. Also the live preview's road: handleRender on a 100 KB document.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c-html.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/routes/routes.h"
#include "http/json.h"
#include "render/render.h"

// Counts the C++ allocations of one conversion (cmark's own nodes come from
// malloc and are not counted).
static std::atomic<long> allocations{0};

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A document mixing what real notes hold: headings (titles repeat, so ids get
// suffixes), paragraphs with inline markup and soft breaks, lists, task
// lists, tables, fenced code, quotes, links, bare URLs and footnotes.
std::string generatedDocument(std::size_t size) {
  static const char* words[] = {"tarnwick", "documento", "árbol", "vista",  "búsqueda",
                                "editor",   "enlace",    "tabla", "nota",   "lista",
                                "código",   "párrafo",   "ruta",  "página", "carpeta"};
  unsigned seed = 12345;
  auto word = [&] {
    seed = seed * 1103515245 + 12345;
    return words[(seed >> 16) % std::size(words)];
  };
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + word();
    return s;
  };
  std::string doc = "# Documento de prueba\n\n";
  for (int section = 1; doc.size() < size; ++section) {
    std::string n = std::to_string(section);
    doc += "## Sección " + std::to_string(section % 40) + "\n\n";
    doc += sentence(12) + " *" + sentence(2) + "* y **" + sentence(2) + "** con `" + word() +
           "()`\n" + sentence(10) + " [" + sentence(2) + "](docs/pagina-" + n +
           ".md \"Página\") y https://example.com/" + n + "[^" + n + "].\n" + sentence(14) +
           ".\n\n";
    doc += "- " + sentence(5) + "\n- " + sentence(6) + "\n  - " + sentence(4) + "\n- [ ] " +
           sentence(3) + "\n- [x] " + sentence(3) + "\n\n";
    doc += "1. " + sentence(6) + "\n2. " + sentence(5) + "\n\n";
    doc += "| Nombre | Valor | Nota |\n| :--- | ---: | :---: |\n";
    for (int row = 0; row < 4; ++row) {
      doc += "| " + std::string(word()) + " | " + std::to_string(row * section) + " | ~~" + word() +
             "~~ |\n";
    }
    doc += "\n```cpp\nint main() {\n  return " + n + " < 2 && \"x\";\n}\n```\n\n";
    doc += "> " + sentence(9) + "\n> " + sentence(7) + "\n\n";
    doc += "[^" + n + "]: " + sentence(8) + " <" + word() + "@example.com>\n\n";
    doc += "### " + sentence(3) + "\n\n" + sentence(20) + "\n" + sentence(15) + "\n\n---\n\n";
  }
  return doc;
}

// A paragraph of lines that look like table rows (there is no delimiter
// row), each with emphasis, code and a link: cmark-gfm 0.29.0.gfm.6 took
// time quadratic in its length.
std::string pipeLines(std::size_t size) {
  const std::string line = "| col | some text with *emphasis* and `code` and [link](x.md) |\n";
  std::string text;
  while (text.size() < size) text += line;
  return text;
}

std::string longDocument() {
  std::ifstream in(TARNWICK_LONG_DOCUMENT, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) {
    std::fprintf(stderr, "missing %s (npm ci)\n", TARNWICK_LONG_DOCUMENT);
    std::exit(1);
  }
  return text.str();
}

// Each converter returns the length of the HTML it made.
std::size_t cmarkRender(const std::string& markdown) {
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, CMARK_OPT_HARDBREAKS | CMARK_OPT_FOOTNOTES,
                                 cmark_parser_get_syntax_extensions(parser));
  std::size_t length = std::strlen(html);
  free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return length;
}

std::size_t md4cRender(const std::string& markdown) {
  std::string out;
  md_html(
      markdown.data(), static_cast<MD_SIZE>(markdown.size()),
      [](const MD_CHAR* text, MD_SIZE size, void* sink) {
        static_cast<std::string*>(sink)->append(text, size);
      },
      &out, MD_DIALECT_GITHUB, 0);
  return out.size();
}

using Converter = std::size_t (*)(const std::string&);

// cmark-gfm's own program, as built beside ours from the same sources, on a
// file holding the input, its output thrown away. An iteration's time is the
// CPU time of that process.
void cliConvert(benchmark::State& state, const std::filesystem::path* file) {
  const std::string path = file->string();
  std::vector<const char*> argv = {TARNWICK_CMARK_GFM_CLI,
                                   "-e",
                                   "table",
                                   "-e",
                                   "strikethrough",
                                   "-e",
                                   "autolink",
                                   "-e",
                                   "tagfilter",
                                   "-e",
                                   "tasklist",
                                   path.c_str(),
                                   nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ)) {
      state.SkipWithError("cannot start cmark-gfm");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cmark-gfm failed");
      break;
    }
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  posix_spawn_file_actions_destroy(&actions);
}

void convert(benchmark::State& state, Converter converter, const std::string* input) {
  long before = allocations.load();
  std::size_t runs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter(*input));
    ++runs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(runs * input->size()));
  state.counters["allocs"] = static_cast<double>(allocations.load() - before) / runs;
}

std::size_t ours(const std::string& markdown) { return twk::render(markdown).size(); }

void liveRender(benchmark::State& state, const std::string* body) {
  twk::Request request;
  request.method = "POST";
  request.path = "/api/render";
  request.body = *body;
  for (auto _ : state) benchmark::DoNotOptimize(twk::handleRender(request));
}

// Keeps each benchmark's CPU time (the median when repeated) to print the
// ratios after the usual table. CPU time rather than wall time: the machines
// we measure on are shared. The command-line program's CPU time is its
// manual time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool first = run.run_type == Run::RT_Iteration && !times.count(name);
      if (!median && !first) continue;
      times[name] =
          name.rfind("cli/", 0) == 0 ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  cmark_gfm_core_extensions_ensure_registered();
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"generated-1MiB", generatedDocument(1 << 20)},
      {"spec.txt", longDocument()},
      {"pipe-lines-2MB", pipeLines(2'000'000)},
  };
  // The inputs as files, for the command-line program.
  char folder[] = "/tmp/render_bench.XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<std::filesystem::path> files;
  files.reserve(inputs.size());
  for (const auto& [name, text] : inputs) {
    files.push_back(std::filesystem::path(folder) / name);
    std::ofstream(files.back(), std::ios::binary) << text;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& [name, text] = inputs[i];
    benchmark::RegisterBenchmark(("render/" + name).c_str(), convert, ours, &text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cmark-gfm/" + name).c_str(), convert, cmarkRender, &text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cli/" + name).c_str(), cliConvert, &files[i])
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("md4c/" + name).c_str(), convert, md4cRender, &text)
        ->Unit(benchmark::kMillisecond);
  }
  const std::string preview = [] {
    twk::JsonWriter body;
    body.beginObject().key("content").string(generatedDocument(100 * 1000)).endObject();
    return body.take();
  }();
  benchmark::RegisterBenchmark("handleRender/100KB", liveRender, &preview)
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time per conversion\n%-16s %10s %13s %8s %8s %17s %11s %12s\n", "input",
              "render ms", "cmark-gfm ms", "cli ms", "md4c ms", "render/cmark-gfm", "render/cli",
              "render/md4c");
  for (const auto& [name, text] : inputs) {
    double ours = reporter.times["render/" + name];
    double cmark = reporter.times["cmark-gfm/" + name];
    double cli = reporter.times["cli/" + name];
    double md4c = reporter.times["md4c/" + name];
    if (ours == 0 || cmark == 0 || cli == 0 || md4c == 0) continue;
    std::printf("%-16s %10.2f %13.2f %8.2f %8.2f %17.2f %11.2f %12.2f\n", name.c_str(), ours, cmark,
                cli, md4c, ours / cmark, ours / cli, ours / md4c);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
}
