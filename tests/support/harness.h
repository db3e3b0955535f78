// What the integration tests share: temporary folders, the real program
// started as a child process, and a small HTTP client over loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

// A user without privileges. Permission bits stop nothing while the tests
// run as root, so a test that needs a folder the program may not read runs
// the program as such a user.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
// "nobody" while the tests run as root; nothing when they run unprivileged
// already, and permission bits hold for the program as they are.
std::optional<Account> unprivilegedAccount();
// Gives a folder and everything below it to the account.
void handOver(const fs::path& folder, const Account& account);

// A small file system (tmpfs of `size`, as mount's "size=" option) mounted
// on a folder for as long as this value lives. It is mounted in a mount
// namespace of the calling thread's own, which the programs the thread starts
// afterwards share, so nothing stays mounted whatever becomes of the test.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& folder, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  // False where the machine lets no test mount one; `why` says why not.
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Fills the file system up, so that the next write of any size fails.
  void fill() const;

 private:
  fs::path folder_;
  std::string why_;
};

// The whole content of a file ("" when it cannot be read).
std::string contentOf(const fs::path& file);

// Every name below a folder, relative to it, with the content of each file
// ("/" for folders, "|" for named pipes, "=" for sockets, "-> target" for
// links): two snapshots differ when anything below changed or appeared.
std::map<std::string, std::string> snapshot(const fs::path& folder);

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const;
};

// One request on a fresh connection. Unless `headers` names a Host, the
// request carries "127.0.0.1:<port>"; unless it names an Authorization, it
// carries the secret of the program on that port that `signIn` read, as the
// page does.
HttpReply request(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = "");

// The Authorization header value `signIn` keeps for the port ("Bearer
// <secret>"), for requests written by hand; "" when there is none.
std::string credentialFor(int port);

// Follows a program's start address as a browser does and keeps the secret
// it carries for later requests to its port; the Authorization header value.
std::string signIn(const std::string& startURL);

// Sends raw bytes and returns everything the server writes until it closes
// the connection or `wait` passes.
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::seconds(5));

// What starts the program under test, before its own arguments: the Linux
// binary, unless a test executable sets another (`wine` and the Windows
// executable). A first element without "/" is looked up in PATH.
std::vector<std::string>& programCommand();

// The real program, started with the given arguments in a private home
// (HOME and XDG_* point into a temporary folder), killed when destroyed.
// A sanitizer report in its standard error by then ends the test process.
// Given an account, the program runs as that user and the home is its own.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const fs::path& cwd = {},
                   std::vector<std::string> extraEnv = {},
                   std::optional<Account> account = std::nullopt);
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
  // The address in the start line ("http://127.0.0.1:PORT/?token=…").
  std::string startURL();
  // The port of the start address. The first call signs in there, so that
  // requests to the port carry the program's secret.
  int port();
  const fs::path& home() const { return home_.path(); }

 private:
  void readStderr(bool untilEnd);
  void readAvailableStderr();

  TempDir home_;
  pid_t pid_ = -1;
  int stderrFd_ = -1;
  std::string stderr_;
  bool exited_ = false;
  int status_ = 0;
  bool signedIn_ = false;
};

// A started browser-mode server on a root folder, ready for requests.
// `extraEnv` entries ("NAME=value") replace the defaults of the same name;
// a name alone ("HOME") leaves the variable out.
struct Served {
  explicit Served(const fs::path& root, std::vector<std::string> extraArgs = {},
                  std::vector<std::string> extraEnv = {},
                  std::optional<Account> account = std::nullopt);
  Program program;
  int port;
};

}  // namespace twk::test
