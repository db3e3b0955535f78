#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace twk::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return p;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      seen[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      seen[name] = "/";
    } else if (it->is_fifo()) {
      seen[name] = "|";
    } else if (it->is_socket()) {
      seen[name] = "=";
    } else {
      seen[name] = contentOf(it->path());
    }
  }
  return seen;
}

std::optional<Account> unprivilegedAccount() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam("nobody");
  if (!pw) return Account{65534, 65534};
  return Account{pw->pw_uid, pw->pw_gid};
}

void handOver(const fs::path& folder, const Account& account) {
  auto give = [&](const fs::path& p) {
    if (lchown(p.c_str(), account.uid, account.gid) != 0) {
      throw std::runtime_error("cannot hand over " + p.string() + ": " + std::strerror(errno));
    }
  };
  give(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());
}

SmallFileSystem::SmallFileSystem(const fs::path& folder, const std::string& size)
    : folder_(folder) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tarnwick-test", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    why_ = std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted()) umount2(folder_.c_str(), MNT_DETACH);
}

void SmallFileSystem::fill() const {
  const fs::path filler = folder_ / "filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + filler.string());
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  const int err = errno;
  close(fd);
  if (err != ENOSPC) throw std::runtime_error("filling up: " + std::string(std::strerror(err)));
}

std::string HttpReply::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

namespace {

// Port → the Authorization header value ("Bearer <secret>") of the program
// listening there.
std::mutex jarMu;
std::map<int, std::string> jar;

HttpReply send(int port, const std::string& method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  if (req.method() == http::verb::unknown) req.method_string(method);
  bool hostGiven = false;
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    if (boost::beast::iequals(k, "Host")) hostGiven = true;
  }
  if (!hostGiven) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1ull << 30);
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser);
  HttpReply reply;
  auto& res = parser.get();
  reply.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(f.value());
  }
  reply.body = res.body();
  return reply;
}

}  // namespace

HttpReply request(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body) {
  for (const auto& header : headers) {
    if (boost::beast::iequals(header.first, "Authorization")) {
      return send(port, method, target, headers, body);
    }
  }
  const std::string credential = credentialFor(port);
  if (credential.empty()) return send(port, method, target, headers, body);
  auto withCredential = headers;
  withCredential.emplace_back("Authorization", credential);
  return send(port, method, target, withCredential, body);
}

std::string credentialFor(int port) {
  std::lock_guard lock(jarMu);
  auto it = jar.find(port);
  return it == jar.end() ? "" : it->second;
}

std::string signIn(const std::string& startURL) {
  const std::string prefix = "http://127.0.0.1:";
  if (startURL.rfind(prefix, 0) != 0) throw std::runtime_error("no start address: " + startURL);
  const std::size_t slash = startURL.find('/', prefix.size());
  const int port = std::stoi(startURL.substr(prefix.size(), slash - prefix.size()));
  const std::string target = startURL.substr(slash, startURL.find('#') - slash);
  HttpReply entry = send(port, "GET", target, {}, "");
  const std::size_t token = target.find("token=");
  if (entry.status != 200 || token == std::string::npos) {
    throw std::runtime_error("the start address let no one in: " + std::to_string(entry.status));
  }
  std::string credential = "Bearer " + target.substr(token + 6);
  std::lock_guard lock(jarMu);
  jar[port] = credential;
  return credential;
}

std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds wait) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  net::write(socket, net::buffer(bytes));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  int fd = socket.native_handle();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// Starts the program as `account`. Giving up root's rights must happen in the
// child between fork and exec, which posix_spawn cannot do. The executable is
// opened before, so a checkout the account may not enter still runs.
pid_t spawnAs(const Account& account, char* const argv[], char* const envp[], int stderrFd,
              int parentEnd, const fs::path& cwd) {
  int exe = open(argv[0], O_PATH | O_CLOEXEC);
  if (exe < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls safe after a fork of a threaded process from here on.
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(stderrFd, 2) < 0) _exit(127);
    for (int fd : {null, stderrFd, parentEnd}) {
      if (fd > 2) close(fd);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) {
      _exit(127);
    }
    fexecve(exe, argv, envp);
    _exit(127);
  }
  close(exe);
  return pid;
}

}  // namespace

std::vector<std::string>& programCommand() {
#ifdef TARNWICK_BINARY
  static std::vector<std::string> command = {TARNWICK_BINARY};
#else
  static std::vector<std::string> command;
#endif
  return command;
}

Program::Program(std::vector<std::string> args, const fs::path& cwd,
                 std::vector<std::string> extraEnv, std::optional<Account> account) {
  std::vector<std::string> env = {
      "HOME=" + home_.path().string(),
      "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
      "XDG_DATA_HOME=" + (home_.path() / "data").string(),
      "XDG_CACHE_HOME=" + (home_.path() / "cache").string(),
      "XDG_STATE_HOME=" + (home_.path() / "state").string(),
      "LANG=C.UTF-8",
  };
  // The search path, and the sanitizers' settings so that the program stops
  // at its first report the way the test process does.
  for (const char* name :
       {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // Extra entries replace defaults of the same name; a name alone unsets it.
  for (auto& e : extraEnv) {
    const std::size_t equals = e.find('=');
    const std::string name = equals == std::string::npos ? e + "=" : e.substr(0, equals + 1);
    std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
    if (equals != std::string::npos) env.push_back(std::move(e));
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  args.insert(args.begin(), programCommand().begin(), programCommand().end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  if (account) {
    handOver(home_.path(), *account);
    pid_ = spawnAs(*account, argv.data(), envp.data(), pipeFds[1], pipeFds[0], cwd);
    close(pipeFds[1]);
    if (pid_ < 0) throw std::runtime_error("cannot start " + std::string(argv[0]));
    stderrFd_ = pipeFds[0];
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int err = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (err != 0) throw std::runtime_error("cannot start " + std::string(argv[0]));
  stderrFd_ = pipeFds[0];
}

Program::~Program() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  readAvailableStderr();
  if (stderrFd_ >= 0) close(stderrFd_);
  // A sanitizer report may come after the test's last request, when nothing
  // else would notice it: it ends the test process, so the test fails.
  if (stderr_.find("Sanitizer:") != std::string::npos) {
    std::fprintf(stderr, "the program under test reported an error:\n%s\n", stderr_.c_str());
    std::abort();
  }
}

void Program::readAvailableStderr() {
  while (stderrFd_ >= 0) {
    pollfd p{stderrFd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(stderrFd_, buf, sizeof buf);
    if (n <= 0) return;
    stderr_.append(buf, static_cast<std::size_t>(n));
  }
}

void Program::readStderr(bool untilEnd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stderrFd_ >= 0) {
    // The whole line: the Windows program's C runtime ends it with CR LF.
    const auto startLine = stderr_.find("(Ctrl+C para salir)");
    if (!untilEnd && startLine != std::string::npos &&
        stderr_.find('\n', startLine) != std::string::npos) {
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("program wrote no start line: " + stderr_);
    pollfd p{stderrFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(stderrFd_, buf, sizeof buf);
    if (n <= 0) {
      close(stderrFd_);
      stderrFd_ = -1;
      return;
    }
    stderr_.append(buf, static_cast<std::size_t>(n));
  }
}

int Program::wait() {
  readStderr(true);
  if (!exited_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

bool Program::running() {
  if (exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

long Program::statusFigure(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in the status of process " + std::to_string(pid_));
}

int Program::openFiles() const {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string Program::waitForStartLine() {
  readStderr(false);
  return stderr_;
}

std::string Program::startURL() {
  std::string text = waitForStartLine();
  auto at = text.find("escuchando en ");
  if (at == std::string::npos) throw std::runtime_error("no start line: " + text);
  at += std::string("escuchando en ").size();
  return text.substr(at, text.find(' ', at) - at);
}

int Program::port() {
  std::string url = startURL();
  if (!signedIn_) {
    signIn(url);
    signedIn_ = true;
  }
  auto colon = url.find(':', 7);
  return std::stoi(url.substr(colon + 1));
}

Served::Served(const fs::path& root, std::vector<std::string> extraArgs,
               std::vector<std::string> extraEnv, std::optional<Account> account)
    : program(
          [&] {
            std::vector<std::string> args = {"-browser", "-no-browser", "-port=0"};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            args.push_back(root.string());
            return args;
          }(),
          {}, std::move(extraEnv), account),
      port(program.port()) {}

}  // namespace twk::test
