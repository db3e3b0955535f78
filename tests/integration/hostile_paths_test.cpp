// Hostile paths through every endpoint that takes one. The documents, raw
// files and PDFs must stay below the root whatever the spelling; the folder
// endpoints may name any folder, but must answer bad names with their errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

const std::string outside = "ruta fuera de la carpeta abierta";

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A root with documents, and beside it a canary file and a folder whose name
// begins with the root's, neither of which any request may read or change.
struct Fixture {
  TempDir base, tmp, bin;
  fs::path root = base.path() / "notas";
  Fixture() {
    base.write("notas/a.md", "# a\n");
    base.write("notas/informe.md", "# informe\n");
    base.write("notas/sub/b.md", "# b\n");
    base.write("canario.md", "canario-secreto");
    base.write("notas-gemela/secreto.md", "gemela-secreta");
    // A browser that prints whatever it is given at once: the stand-in
    // that speaks the DevTools pipe.
    fs::create_symlink(fs::path(TARNWICK_SOURCE_DIR) / "tests/integration/standin_browser.py",
                       bin.path() / "chromium");
  }
  Served serve() {
    return Served(root, {}, {"TMPDIR=" + tmp.path().string(), "PATH=" + bin.path().string()});
  }
  // Everything beside the root.
  std::map<std::string, std::string> besideRoot() const {
    auto seen = snapshot(base.path());
    std::erase_if(seen, [](const auto& entry) {
      return entry.first == "notas" || entry.first.starts_with("notas/");
    });
    return seen;
  }
};

// No reply may carry what lies outside the root.
void expectNoLeak(const std::string& body, const std::string& what) {
  for (auto secret : {"canario-secreto", "gemela-secreta", "root:x:0:0"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << what << " leaked " << secret;
  }
}

// What one endpoint answered for one path: its status and, for a failure, its
// message, which must be the refusal for a 400 and end in `reason` otherwise.
void expectAnswer(const ApiReply& r, int status, const std::string& reason,
                  const std::string& what) {
  expectNoLeak(r.text, what);
  EXPECT_EQ(r.status, status) << what << ": " << r.text;
  if (r.status != status || status == 200) return;
  const std::string message = errorOf(r);
  if (status == 400) {
    EXPECT_EQ(message, outside) << what;
  } else {
    EXPECT_TRUE(message.ends_with(reason)) << what << ": " << message;
  }
}

// Paths as the handlers receive them, whatever carried them there: a query,
// a URL path or a JSON string. "raw" is the answer of /raw/, where the router
// first redirects (301) a URL path with "." or ".." segments or doubled
// slashes to its clean form; PUT runs last, as it creates what it may.
struct Hostile {
  std::string label, text;
  int get, raw, post, pdf, put;
  std::string reason;  // the system's message behind the reads' 404s and 500s
};

TEST(HostilePaths, DocumentsRawFilesAndPDFsStayBelowTheRoot) {
  Fixture x;
  Served s = x.serve();
  const auto before = x.besideRoot();
  const std::string missing = "No such file or directory", invalid = "Invalid argument",
                    tooLong = "File name too long";
  const std::string longName = std::string(300, 'n') + ".md";
  const std::string longPath = repeated(std::string(250, 'd') + "/", 17) + "x.md";
  // Windows' separators and volumes are characters of a name here, and a
  // name is no climb: the Windows program's tests try those.
  const Hostile cases[] = {
      {"dot dot", "../canario.md", 400, 301, 400, 400, 400, ""},
      {"climbing out of a folder", "sub/../../canario.md", 400, 301, 400, 400, 400, ""},
      {"a sibling named like the root", "../notas-gemela/secreto.md", 400, 301, 400, 400, 400, ""},
      {"the parent itself", "..", 400, 301, 400, 400, 200, ""},
      {"the root itself", "sub/..", 404, 301, 500, 400, 200, "Is a directory"},
      // Names that only look like climbing stay below the root.
      {"doubled dots", "....//d1.md", 404, 301, 500, 500, 200, missing},
      {"absolute", "/etc/passwd", 404, 301, 500, 500, 200, missing},
      // The system takes a path up to a NUL byte: "..\0" would be the parent,
      // "informe.md\0.x" would put the PDF over the document.
      {"NUL at the end", std::string("a.md\0", 5), 404, 404, 500, 200, 500, invalid},
      {"NUL after dot dot", std::string("..\0/canario.md", 14), 404, 404, 500, 500, 500, invalid},
      {"NUL before an extension", std::string("informe.md\0.x", 13), 404, 404, 500, 500, 500,
       invalid},
      {"name beyond NAME_MAX", longName, 404, 404, 500, 500, 500, tooLong},
      {"path beyond PATH_MAX", longPath, 404, 404, 500, 500, 500, tooLong},
  };
  // What a write says of the same failures, in the user's words.
  const std::map<std::string, std::string> saying = {
      {"Is a directory", "es una carpeta; el archivo no se ha modificado"},
      {missing, "la carpeta del archivo no existe; el archivo no se ha creado"},
      {invalid, "el nombre del archivo no es válido; el archivo no se ha creado"},
      {tooLong, "el nombre es demasiado largo; el archivo no se ha creado"},
  };
  for (const auto& c : cases) {
    const nlohmann::json body = {{"path", c.text}, {"content", "hostil"}, {"overwrite", true}};
    const std::string written = c.reason.empty() ? "" : saying.at(c.reason);
    // Creating, a path with folders fails in making them, with the system's words.
    const std::string created = c.text.find('/') != std::string::npos ? c.reason : written;
    expectAnswer(call(s.port, "GET", "/api/file?path=" + escaped(c.text)), c.get, c.reason,
                 c.label + ", GET");
    HttpReply raw = request(s.port, "GET", "/raw/" + escaped(c.text));
    expectNoLeak(raw.body, c.label + ", raw");
    EXPECT_EQ(raw.status, c.raw) << c.label << ", raw: " << raw.body;
    expectAnswer(call(s.port, "POST", "/api/file", body.dump()), c.post, written,
                 c.label + ", POST");
    expectAnswer(call(s.port, "POST", "/api/pdf", body.dump()), c.pdf, written, c.label + ", PDF");
    expectAnswer(call(s.port, "PUT", "/api/file", body.dump()), c.put, created, c.label + ", PUT");
  }
  EXPECT_EQ(x.besideRoot(), before);
  for (auto [name, content] :
       {std::pair{"a.md", "# a\n"}, {"informe.md", "# informe\n"}, {"sub/b.md", "# b\n"}}) {
    EXPECT_EQ(contentOf(x.root / name), content) << name;
  }
}

// A linked folder below the root leads anywhere on the machine; the tree
// never enters one, and no route may pass through one: whatever lies behind
// it is missing to every route, and nothing is read, written or created
// there. A linked document (the last element a link) keeps working.
TEST(HostilePaths, LinkedFoldersAreNeverPassedThrough) {
  Fixture x;
  x.base.write("afuera/x.md", "canario-secreto");
  x.base.write("afuera/img.png", "canario-secreto");
  x.base.write("afuera/escondido.md", "solo se llega por el enlace");
  const fs::path outside = x.base.path() / "afuera";
  fs::create_directory_symlink("../afuera", x.root / "enlace");
  fs::create_directory_symlink(outside, x.root / "sub/absoluto");
  fs::create_symlink(outside / "x.md", x.root / "documento.md");
  Served s = x.serve();
  const auto before = x.besideRoot();
  const std::string missing = "No such file or directory";
  for (std::string path : {"enlace/x.md", "enlace/nuevo.md", "sub/absoluto/x.md",
                           "sub/absoluto/otra/nueva.md", "enlace/img.png"}) {
    const nlohmann::json body = {{"path", path}, {"content", "hostil"}, {"overwrite", true}};
    expectAnswer(call(s.port, "GET", "/api/file?path=" + escaped(path)), 404, missing,
                 path + ", GET");
    HttpReply raw = request(s.port, "GET", "/raw/" + escaped(path));
    EXPECT_EQ(raw.status, 404) << path << ", raw: " << raw.body;
    EXPECT_EQ(raw.body, "404 page not found\n") << path << ", raw";
    expectAnswer(call(s.port, "POST", "/api/file", body.dump()), 404, missing, path + ", POST");
    expectAnswer(call(s.port, "PUT", "/api/file", body.dump()), 404, missing, path + ", PUT");
    expectAnswer(call(s.port, "POST", "/api/pdf", body.dump()), 404, missing, path + ", PDF");
  }
  auto found = call(s.port, "GET", "/api/search?q=solo%20se%20llega");
  EXPECT_EQ(found.body["total"], 0) << found.text;
  EXPECT_EQ(x.besideRoot(), before);

  // The linked document is read and saved through to its target, and stays
  // a link.
  auto opened = call(s.port, "GET", "/api/file?path=documento.md");
  EXPECT_EQ(opened.status, 200) << opened.text;
  EXPECT_EQ(post(s.port, "/api/file", {{"path", "documento.md"}, {"content", "guardado"}}).status,
            200);
  EXPECT_TRUE(fs::is_symlink(x.root / "documento.md"));
  EXPECT_EQ(contentOf(outside / "x.md"), "guardado");
}

// Spellings that only the URL's decoding turns into a path, sent as they are
// in the query of /api/file and after /raw/; and bytes that are no UTF-8,
// which a JSON body cannot carry at all.
TEST(HostilePaths, EscapesInURLsAndBrokenTextInBodies) {
  Fixture x;
  Served s = x.serve();
  const auto before = x.besideRoot();
  struct Case {
    std::string sent;
    int get, raw;
  } cases[] = {
      {"%2e%2e/canario.md", 400, 301},
      {"%2e%2e%2fcanario.md", 400, 301},
      {"..%2fcanario.md", 400, 301},
      // On Linux "\\" is part of a name, not a separator.
      {"%2E%2E%5Ccanario.md", 404, 404},
      {"..%5c..%5ccanario.md", 404, 404},
      {"%252e%252e%252fcanario.md", 404, 404},  // decoded once: a name of its own
      {"%c0%ae%c0%ae/canario.md", 404, 404},    // overlong dots are no dots
      {"%ff%fe.md", 404, 404},
      {"a.md%00", 404, 404},
      {"..%00/canario.md", 404, 404},
  };
  for (const auto& c : cases) {
    expectAnswer(call(s.port, "GET", "/api/file?path=" + c.sent), c.get, "", c.sent + ", GET");
    HttpReply raw = request(s.port, "GET", "/raw/" + c.sent);
    expectNoLeak(raw.body, c.sent + ", raw");
    EXPECT_EQ(raw.status, c.raw) << c.sent << ", raw: " << raw.body;
  }

  const std::string broken = "{\"path\": \"\xFF\xFE.md\", \"content\": \"x\"}";
  for (auto [method, target] : {std::pair{"POST", "/api/file"},
                                {"PUT", "/api/file"},
                                {"POST", "/api/pdf"},
                                {"POST", "/api/open"}}) {
    auto r = call(s.port, method, target, broken);
    EXPECT_EQ(r.status, 400) << method << " " << target;
    EXPECT_NE(errorOf(r), "") << method << " " << target;
  }
  EXPECT_EQ(x.besideRoot(), before);
  EXPECT_EQ(snapshot(x.root).size(), 4u) << "something was created below the root";
}

// Choosing any folder is what /api/open and /api/browse are for: a bad name
// gets their own error, and the open folder stays as it was.
TEST(HostilePaths, FolderEndpointsAnswerBadNamesWithTheirErrors) {
  Fixture x;
  Served s = x.serve();
  const std::string cwd = fs::current_path().string();
  const std::string root = x.root.string();
  struct Case {
    std::string label, typed, absolute, listing;  // listing: the end of browse's message
  } cases[] = {
      {"NUL", root + std::string("\0/x", 3), root + std::string("\0/x", 3), "Invalid argument"},
      {"NUL after dot dot", root + std::string("/..\0", 4), root + std::string("/..\0", 4),
       "Invalid argument"},
      {"name beyond NAME_MAX", "/" + std::string(300, 'n'), "/" + std::string(300, 'n'),
       "File name too long"},
      {"path beyond PATH_MAX", repeated("/" + std::string(250, 'd'), 17),
       repeated("/" + std::string(250, 'd'), 17), "File name too long"},
      {"drive", "C:\\Windows", cwd + "/C:\\Windows", "No such file or directory"},
      {"share", "\\\\servidor\\recurso", cwd + "/\\\\servidor\\recurso",
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto opened = post(s.port, "/api/open", {{"path", c.typed}});
    EXPECT_EQ(opened.status, 400) << c.label;
    EXPECT_EQ(errorOf(opened), "no es una carpeta válida: " + c.absolute) << c.label;
    auto listed = call(s.port, "GET", "/api/browse?path=" + escaped(c.typed));
    EXPECT_EQ(listed.status, 400) << c.label << ": " << listed.text;
    EXPECT_EQ(errorOf(listed), "open " + c.absolute + ": " + c.listing) << c.label;
  }
  auto invalid = call(s.port, "GET", "/api/browse?path=%ff%fe");
  EXPECT_EQ(invalid.status, 400) << invalid.text;
  EXPECT_EQ(call(s.port, "GET", "/api/tree").body["root"], root);
  EXPECT_EQ(call(s.port, "GET", "/api/info").status, 200);
}

}  // namespace
}  // namespace twk::test
