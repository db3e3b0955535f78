#include "platform/process.h"

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/library.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/win32/win32.h"

namespace twk {

namespace {

using win32::Handle;
using win32::widen;

// The extensions the system tries for a name without one, from PATHEXT.
std::vector<std::string> executableExtensions() {
  std::string list = win32::environmentValue(L"PATHEXT");
  if (list.empty()) list = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extensions;
  std::string_view rest(list);
  while (!rest.empty()) {
    std::string_view ext = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), ext.size() + 1));
    if (ext.starts_with('.')) extensions.emplace_back(ext);
  }
  return extensions;
}

bool isFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `path` itself when its extension is one the system runs, else the first of
// `path` with each such extension added that exists.
std::string withExtension(const std::string& path, const std::vector<std::string>& extensions) {
  std::string_view ext = winpath::ext(path);
  for (const auto& known : extensions) {
    if (!ext.empty() && equalFoldAscii(ext, known)) return isFile(path) ? path : "";
  }
  for (const auto& known : extensions) {
    if (std::string candidate = path + known; isFile(candidate)) return candidate;
  }
  return "";
}

// Batch files run through cmd.exe, which reads their arguments by rules of its
// own: an argument quoted for a program could still run commands there.
bool isBatchFile(const std::string& path) {
  std::string_view ext = winpath::ext(path);
  return equalFoldAscii(ext, ".bat") || equalFoldAscii(ext, ".cmd");
}

// The program to start for argv[0]: a path as given (with the executable
// extensions tried), a bare name from the search path.
Result<std::string> programPath(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no hay programa que ejecutar");
  const std::string& name = argv[0];
  const bool bare = name.find_first_of("\\/:") == std::string::npos;
  std::string program = bare ? findProgram(name) : withExtension(name, executableExtensions());
  if (program.empty()) return fail(name + ": " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
  if (isBatchFile(program)) return fail(name + ": no se ejecutan archivos de órdenes");
  return program;
}

// The null device, inheritable, as the child's standard input.
Result<Handle> nullInput() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul) return fail("NUL: " + win32::systemMessage(GetLastError()));
  return nul;
}

struct Pipe {
  Handle read, write;  // the child's end is inheritable, ours not
};

// A pipe the child writes to, or reads from when `childReads`, with room for
// `size` bytes (0: the system's choice) before a writer waits.
Result<Pipe> makePipe(bool childReads = false, DWORD size = 0) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, size)) {
    return fail("CreatePipe: " + win32::systemMessage(GetLastError()));
  }
  Pipe pipe{Handle(read), Handle(write)};
  SetHandleInformation(childReads ? pipe.write.get() : pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// The handles a child inherits, and nothing else: another run starting at the
// same time must not pass our pipes to its child, which would hold them open.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts `program` with `argv` as its command line, handing it the handles
// that `startup` names.
Result<PROCESS_INFORMATION> createProcess(const std::string& program,
                                          const std::vector<std::string>& argv, DWORD flags,
                                          STARTUPINFOEXW& startup) {
  std::wstring application = widen(program);
  std::wstring commandLine = widen(windowsCommandLine(argv));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      nullptr, nullptr, &startup.StartupInfo, &info)) {
    return fail(argv[0] + ": " + win32::systemMessage(GetLastError()));
  }
  return info;
}

struct Child {
  Handle process;
  Handle job;  // holds the child and everything it starts
};

// What a child gets: its standard handles, and the handles its C runtime
// takes as descriptors 3, 4… (`runtimeBlock`).
struct ChildHandles {
  HANDLE in, out, err;
  std::vector<HANDLE> descriptors;
};

// The C runtime's own way for a parent to hand descriptors to its child,
// through the start-up information's reserved block: a count, then a flag
// byte for each descriptor from 0 on, then its handle. Chromium reads its
// DevTools pipe from descriptors 3 and 4 so.
std::vector<BYTE> runtimeBlock(const ChildHandles& handles) {
  constexpr BYTE open = 0x01, pipe = 0x08, device = 0x40;
  std::vector<HANDLE> all = {handles.in, handles.out, handles.err};
  all.insert(all.end(), handles.descriptors.begin(), handles.descriptors.end());
  const int count = static_cast<int>(all.size());
  std::vector<BYTE> block(sizeof count + all.size() * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &count, sizeof count);
  for (std::size_t i = 0; i < all.size(); ++i) {
    DWORD type = GetFileType(all[i]);
    block[sizeof count + i] = open | (type == FILE_TYPE_PIPE   ? pipe
                                      : type == FILE_TYPE_CHAR ? device
                                                               : 0);
    std::memcpy(block.data() + sizeof count + all.size() + i * sizeof(HANDLE), &all[i],
                sizeof(HANDLE));
  }
  return block;
}

// Starts the program hidden, without a console window, suspended until it
// sits in a job of its own, so nothing it starts can escape a kill. It
// inherits the handles it is given and no other.
Result<Child> spawn(const std::vector<std::string>& argv, const ChildHandles& handles) {
  auto program = programPath(argv);
  if (!program) return std::move(program).takeError();
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail("CreateJobObject: " + win32::systemMessage(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Should this process die, the children go with it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // The list must not name a handle twice.
  std::vector<HANDLE> inherited = {handles.in, handles.out};
  if (handles.err != handles.out) inherited.push_back(handles.err);
  inherited.insert(inherited.end(), handles.descriptors.begin(), handles.descriptors.end());
  InheritList inherit(std::move(inherited));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = handles.in;
  startup.StartupInfo.hStdOutput = handles.out;
  startup.StartupInfo.hStdError = handles.err;
  std::vector<BYTE> block;
  if (!handles.descriptors.empty()) {
    block = runtimeBlock(handles);
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    startup.StartupInfo.lpReserved2 = block.data();
  }
  startup.lpAttributeList = inherit.get();
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (inherit.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;

  auto started = createProcess(*program, argv, flags, startup);
  if (!started) return std::move(started).takeError();
  Handle process(started->hProcess);
  Handle thread(started->hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return fail("AssignProcessToJobObject: " + win32::systemMessage(error));
  }
  ResumeThread(thread.get());
  return Child{std::move(process), std::move(job)};
}

// Reads one pipe to its end on a thread of its own, so that a child filling
// one stream while we wait on the other can never stall.
class Reader {
 public:
  // `onEnd`, when given, is called once the stream has ended.
  Reader(Handle pipe, std::function<void(std::string_view)> sink, std::function<void()> onEnd = {})
      : pipe_(std::move(pipe)),
        sink_(std::move(sink)),
        onEnd_(std::move(onEnd)),
        thread_([this] { run(); }) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { thread_.join(); }

  // Waits for the end of the stream for at most `limit`, then gives up on
  // whatever still holds the other end open.
  void finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return done_; })) CancelIoEx(pipe_.get(), nullptr);
  }

 private:
  void run() {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(pipe_.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      sink_(std::string_view(buf, n));
    }
    if (onEnd_) onEnd_();
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  Handle pipe_;
  std::function<void(std::string_view)> sink_;
  std::function<void()> onEnd_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

bool runningAsRoot() { return false; }

std::string findProgram(std::string_view name) {
  if (name.empty()) return "";
  const std::string path = win32::environmentValue(L"PATH");
  const auto extensions = executableExtensions();
  std::string_view folders(path);
  while (true) {
    auto semicolon = folders.find(';');
    std::string_view folder = folders.substr(0, semicolon);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // A relative entry means a folder below the current one: whatever
    // happens to lie there must not be run.
    if (winpath::isAbs(folder)) {
      std::string found = withExtension(winpath::join(folder, name), extensions);
      if (!found.empty()) return found;
    }
    if (semicolon == std::string_view::npos) return "";
    folders.remove_prefix(semicolon + 1);
  }
}

std::vector<std::string> openCommand(const std::string& target) {
  return {"rundll32", "url.dll,FileProtocolHandler", target};
}

namespace {

#define TWK_SHLWAPI_FUNCTIONS(X) X(AssocIsDangerous)
struct Shlwapi {
  static constexpr const char* library = "shlwapi.dll";
  TWK_FUNCTION_TABLE(TWK_SHLWAPI_FUNCTIONS)
};

}  // namespace

bool startsAsProgram(const std::string& path) {
  // The file protocol handler runs what it is given when its type runs:
  // the system's own list of such types decides, and without it nothing
  // counts as safe.
  const Shlwapi* shlwapi = systemFunctions<Shlwapi>();
  if (!shlwapi) return true;
  std::string extension(winpath::ext(path));
  if (extension.empty()) return false;
  return shlwapi->AssocIsDangerous(widen(extension).c_str()) != FALSE;
}

Result<void> startDetached(const std::vector<std::string>& argv) {
  auto in = nullInput();
  if (!in) return std::move(in).takeError();
  auto program = programPath(argv);
  if (!program) return std::move(program).takeError();
  InheritList inherit({in->get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->get();
  startup.lpAttributeList = inherit.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  if (inherit.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;
  auto started = createProcess(*program, argv, flags, startup);
  if (!started) return std::move(started).takeError();
  // Nothing to reap on Windows: closing the handles lets the process go.
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return {};
}

Result<RunResult> runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  auto in = nullInput();
  if (!in) return std::move(in).takeError();
  auto outPipe = makePipe();
  if (!outPipe) return std::move(outPipe).takeError();
  auto errPipe = makePipe();
  if (!errPipe) return std::move(errPipe).takeError();
  // Set the moment a stop is requested, to wake the wait below.
  Handle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake) return fail("CreateEvent: " + win32::systemMessage(GetLastError()));

  auto child = spawn(argv, {in->get(), outPipe->write.get(), errPipe->write.get(), {}});
  if (!child) return std::move(child).takeError();
  // Only the child holds the write ends now: the streams end with it.
  outPipe->write.reset();
  errPipe->write.reset();

  RunResult result;
  auto outSink = options.onOutput ? options.onOutput
                                  : std::function<void(std::string_view)>(
                                        [&](std::string_view s) { result.out.append(s); });
  {
    Reader out(std::move(outPipe->read), outSink);
    Reader err(std::move(errPipe->read), [&](std::string_view s) { result.err.append(s); });
    std::stop_callback onStop(options.stop, [&] { SetEvent(wake.get()); });

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    HANDLE waits[2] = {child->process.get(), wake.get()};
    while (true) {
      DWORD waitMs = INFINITE;
      if (options.timeout.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        waitMs = static_cast<DWORD>(std::clamp<long long>(left.count() + 1, 0, INFINITE - 1));
      }
      DWORD woke = WaitForMultipleObjects(2, waits, FALSE, waitMs);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_OBJECT_0 + 1) {
        result.stopped = true;
        break;
      }
      if (woke == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() < deadline) continue;
        result.timedOut = true;
        break;
      }
      // The wait itself failed: end the run rather than spin.
      result.stopped = true;
      break;
    }
    // Whatever is still in the job goes now: the child at a limit, what it
    // left running when it ended by itself. Status 1, as a killed process
    // on Windows has.
    TerminateJobObject(child->job.get(), 1);
    WaitForSingleObject(child->process.get(), INFINITE);
    // Something outside the job may hold the streams open; stop reading a
    // little later whatever happens.
    out.finish(std::chrono::seconds(2));
    err.finish(std::chrono::seconds(2));
  }
  DWORD code = 1;
  GetExitCodeProcess(child->process.get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

// ---- Children that talk in messages ----

namespace {

// Room in the pipe to the child for far more than any message, so that a
// write never waits for the child: a write to an anonymous pipe cannot be
// given a deadline.
constexpr DWORD kMessageRoom = 1 << 20;

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count() + 1, 0, INFINITE - 1));
}

}  // namespace

struct PipedChild::Impl {
  Child child;
  Handle toChild;  // what the child reads as its descriptor 3
  Handle wake;     // set once a stop is requested
  Handle arrived;  // set when the reader brings something, or ends
  std::mutex mu;
  std::string pending;  // what came after the last whole message
  bool closed = false;  // nothing more can come
  bool childEnded = false;
  bool reaped = false;
  int exitCode = 1;
  std::unique_ptr<Reader> reader;  // of the child's descriptor 4

  ~Impl() {
    toChild.reset();
    TerminateJobObject(child.job.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    // Something outside the job may hold the pipe open.
    if (reader) reader->finish(std::chrono::seconds(2));
  }
};

PipedChild::PipedChild(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;
PipedChild::~PipedChild() = default;

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const std::string& output) {
  auto in = nullInput();
  if (!in) return std::move(in).takeError();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out(CreateFileW(widen(output).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return fail(output + ": " + win32::systemMessage(GetLastError()));
  auto toChild = makePipe(true, kMessageRoom);
  if (!toChild) return std::move(toChild).takeError();
  auto fromChild = makePipe();
  if (!fromChild) return std::move(fromChild).takeError();

  auto impl = std::make_unique<Impl>();
  impl->wake = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  impl->arrived = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->wake || !impl->arrived) {
    return fail("CreateEvent: " + win32::systemMessage(GetLastError()));
  }
  auto child =
      spawn(argv, {in->get(), out.get(), out.get(), {toChild->read.get(), fromChild->write.get()}});
  if (!child) return std::move(child).takeError();
  impl->child = std::move(*child);
  impl->toChild = std::move(toChild->write);
  // Only the child holds the write end now: the stream ends with it.
  fromChild->write.reset();
  Impl* c = impl.get();
  impl->reader = std::make_unique<Reader>(
      std::move(fromChild->read),
      [c](std::string_view bytes) {
        std::lock_guard lock(c->mu);
        c->pending.append(bytes);
        SetEvent(c->arrived.get());
      },
      [c] {
        std::lock_guard lock(c->mu);
        c->closed = true;
        SetEvent(c->arrived.get());
      });
  return PipedChild(std::move(impl));
}

Result<void> PipedChild::send(std::string_view message, std::chrono::steady_clock::time_point) {
  std::string bytes(message);
  bytes += '\0';
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(impl_->toChild.get(), bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
      return fail("WriteFile: " + win32::systemMessage(GetLastError()));
    }
    done += written;
  }
  return {};
}

Received PipedChild::receive(std::chrono::steady_clock::time_point deadline,
                             const std::stop_token& stop) {
  Impl& c = *impl_;
  std::stop_callback onStop(stop, [&c] { SetEvent(c.wake.get()); });
  while (true) {
    {
      std::lock_guard lock(c.mu);
      if (auto nul = c.pending.find('\0'); nul != std::string::npos) {
        Received got{Received::Kind::message, c.pending.substr(0, nul)};
        c.pending.erase(0, nul + 1);
        return got;
      }
      if (c.closed) return {Received::Kind::ended, ""};
      ResetEvent(c.arrived.get());
    }
    if (stop.stop_requested()) return {Received::Kind::stopped, ""};
    if (std::chrono::steady_clock::now() >= deadline) return {Received::Kind::timedOut, ""};
    HANDLE waits[3] = {c.arrived.get(), c.wake.get(), c.child.process.get()};
    DWORD woke =
        WaitForMultipleObjects(c.childEnded ? 2 : 3, waits, FALSE, millisecondsUntil(deadline));
    if (woke == WAIT_OBJECT_0 + 2) {
      // What the child left running goes with it, and the pipe closes with
      // them; what it wrote before is still read.
      c.childEnded = true;
      TerminateJobObject(c.child.job.get(), 1);
      c.reader->finish(std::chrono::seconds(2));
    } else if (woke == WAIT_FAILED) {
      std::lock_guard lock(c.mu);
      c.closed = true;
    }
  }
}

int PipedChild::finish(std::chrono::steady_clock::time_point deadline) {
  Impl& c = *impl_;
  if (!c.reaped) {
    WaitForSingleObject(c.child.process.get(), millisecondsUntil(deadline));
    TerminateJobObject(c.child.job.get(), 1);
    WaitForSingleObject(c.child.process.get(), INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(c.child.process.get(), &code);
    c.exitCode = static_cast<int>(code);
    c.reaped = true;
  }
  return c.exitCode;
}

// Each child sits in a job that kills everything in it once its last handle
// closes, and the system closes this process's handles however it ends:
// there is nothing left to end by hand, at a stop or otherwise.
void endChildProcesses() {}
void endChildProcessesOnStop() {}

}  // namespace twk
