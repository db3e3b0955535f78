// What the integration tests share: temporary folders, the real program
// started as a child process, and a small HTTP client over loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace twk::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  // Writes a file below the folder, creating the folders on the way.
  fs::path write(const std::string& relative, const std::string& content) const;

 private:
  fs::path path_;
};

// Polls `condition` until it holds or `limit` passes; whether it held. The
// limit is generous: a loaded machine may take long to start a web view.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const;
};

// One request on a fresh connection. Unless `headers` names a Host, the
// request carries "127.0.0.1:<port>".
HttpReply request(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = "");

// Sends raw bytes and returns everything the server writes until it closes
// the connection or `wait` passes.
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::seconds(5));

// The real program, started with the given arguments in a private home
// (HOME and XDG_* point into a temporary folder), killed when destroyed.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const fs::path& cwd = {},
                   std::vector<std::string> extraEnv = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for the process to end and returns its exit status.
  int wait();
  // Whether the process is still running; does not wait.
  bool running();
  pid_t pid() const { return pid_; }
  // A figure of the process's /proc status: "VmRSS", "VmHWM", "VmSize" (in kB),
  // "Threads"…
  long statusFigure(const std::string& field) const;
  // How many files, sockets included, the process has open.
  int openFiles() const;
  // Everything the program wrote to standard error so far (reads until the
  // start line or the end of the process).
  std::string waitForStartLine();
  const std::string& stderrText() const { return stderr_; }
  // The address in the start line ("http://127.0.0.1:PORT/…").
  std::string startURL();
  int port();
  const fs::path& home() const { return home_.path(); }

 private:
  void readStderr(bool untilEnd);

  TempDir home_;
  pid_t pid_ = -1;
  int stderrFd_ = -1;
  std::string stderr_;
  bool exited_ = false;
  int status_ = 0;
};

// A started browser-mode server on a root folder, ready for requests.
// `extraEnv` entries ("NAME=value") replace the defaults of the same name.
struct Served {
  explicit Served(const fs::path& root, std::vector<std::string> extraArgs = {},
                  std::vector<std::string> extraEnv = {});
  Program program;
  int port;
};

}  // namespace twk::test
