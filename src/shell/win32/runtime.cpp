/*
 * Finds a way to start WebView2 and wraps it as a function the caller invokes later; the search
 * itself creates no environment. Each helper returns an empty function when its way is closed,
 * which lets findWebView2 go on to the next. For a runtime folder the path is folder, DLL name,
 * version check, then load, so a version known to be too old is refused before its code enters the
 * process. The loader beside the program is used without a version check here.
 */
#include "shell/win32/internal_runtime.h"

#include <array>
#include <vector>

#include "platform/library.h"
#include "platform/win32/registry.h"
#include "shell/win32/internal.h"

namespace twk {

using namespace webview2;

namespace {

// Where the updater registers the Stable channel's runtime; 32-bit view.
constexpr const wchar_t* stableRuntimeKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* runtimeFolderValue = L"EBWebView";
constexpr const wchar_t* fixedRuntimeVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// The runtime DLL for this build's architecture, below a runtime folder.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr const wchar_t* runtimeDll = L"EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr const wchar_t* runtimeDll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
constexpr const wchar_t* runtimeDll = L"EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif
// The oldest runtime with every interface member the host calls.
constexpr std::array<unsigned, 4> oldestVersion = {86, 0, 616, 0};

#define TWK_VERSION_FUNCTIONS(X) \
  X(GetFileVersionInfoSizeW)     \
  X(GetFileVersionInfoW)         \
  X(VerQueryValueW)
struct Version {
  static constexpr const char* library = "version.dll";
  TWK_FUNCTION_TABLE(TWK_VERSION_FUNCTIONS)
};

// The numbers are passed on to the runtime's entry point, so they are fixed.
enum class RuntimeKind { installed = 0, fixedVersion = 1 };

std::wstring runtimeDllIn(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + runtimeDll;
}

// The last component of a folder path.
std::wstring_view lastComponent(std::wstring_view folder) {
  // Without this, a folder written with a trailing separator would have an empty last component
  // and fail the version check.
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.remove_suffix(1);
  }
  auto at = folder.find_last_of(L"\\/");
  return at == std::wstring_view::npos ? folder : folder.substr(at + 1);
}

// Microsoft's loader, and the runtime DLL entered the way the loader does.
#define TWK_LOADER_FUNCTIONS(X) X(CreateCoreWebView2EnvironmentWithOptions)
// No library name here, unlike Version: the path is known only at run time.
struct Loader {
  TWK_FUNCTION_TABLE(TWK_LOADER_FUNCTIONS)
};
#define TWK_RUNTIME_FUNCTIONS(X) X(CreateWebViewEnvironmentWithOptionsInternal)
struct RuntimeEntry {
  TWK_FUNCTION_TABLE(TWK_RUNTIME_FUNCTIONS)
};

EnvironmentStart throughLoader(const std::wstring& path) {
  auto loader = loadFunctions<Loader>(Library::at(path));
  if (!loader) return {};
  // The lambda copies the function pointer, not the table. It stays valid because the DLL is not
  // unloaded.
  return [create = loader->CreateCoreWebView2EnvironmentWithOptions](
             const std::wstring& dataFolder,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // The null browser folder leaves the choice of runtime to the loader.
    return create(nullptr, dataFolder.c_str(), nullptr, done);
  };
}

EnvironmentStart throughRuntime(const std::wstring& dll, RuntimeKind kind) {
  auto runtime = loadFunctions<RuntimeEntry>(Library::at(dll));
  if (!runtime) return {};
  return [create = runtime->CreateWebViewEnvironmentWithOptionsInternal, kind](
             const std::wstring& dataFolder,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create(true, int(kind), dataFolder.c_str(), nullptr, done);
  };
}

// A fixed-version folder says its version only in its DLL; one without a
// version resource is taken on trust.
EnvironmentStart fixedVersionRuntime(const std::wstring& folder) {
  const std::wstring dll = runtimeDllIn(folder);
  const std::wstring version = fileVersion(dll);
  // A missing DLL has no version either; the load that follows is what turns it down.
  if (!version.empty() && !supportedWebView2Version(version)) return {};
  return throughRuntime(dll, RuntimeKind::fixedVersion);
}

// The installed runtime registered under `root`, whose folder is named for
// its version.
EnvironmentStart installedRuntime(HKEY root) {
  // The 32-bit view is asked for by name, as a 64-bit build would otherwise read the other one.
  win32::RegistryKey key(root, stableRuntimeKey, KEY_READ | KEY_WOW64_32KEY);
  const std::wstring folder = win32::widen(key.stringValue(runtimeFolderValue));
  if (folder.empty() || !supportedWebView2Version(lastComponent(folder))) return {};
  return throughRuntime(runtimeDllIn(folder), RuntimeKind::installed);
}

}  // namespace

EnvironmentStart findWebView2() {
  if (const std::wstring program = programFolder(); !program.empty()) {
    // A loader that loads ends the search even if no runtime is installed; that shows when the
    // start is called.
    if (auto start = throughLoader(program + L"WebView2Loader.dll")) return start;
  }
  if (std::string fixed = win32::environmentValue(fixedRuntimeVariable); !fixed.empty()) {
    // Returned even when empty, so an unusable folder is not hidden by an installed runtime.
    return fixedVersionRuntime(win32::widen(fixed));
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto start = installedRuntime(root)) return start;
  }
  return {};
}

bool supportedWebView2Version(std::wstring_view version) {
  std::array<unsigned, 4> parts{};
  std::size_t i = 0;
  for (;;) {
    if (i == parts.size()) return false;
    auto dot = version.find(L'.');
    std::wstring_view part = version.substr(0, dot);
    // Nine digits at most keep the value below 2^32. An empty part catches a leading, doubled or
    // trailing dot.
    if (part.empty() || part.size() > 9) return false;
    unsigned value = 0;
    for (wchar_t c : part) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + unsigned(c - L'0');
    }
    parts[i++] = value;
    if (dot == std::wstring_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return i == parts.size() && parts >= oldestVersion;
}

std::wstring fileVersion(const std::wstring& path) {
  const Version* version = systemFunctions<Version>();
  if (!version) return L"";
  DWORD ignored = 0;
  const DWORD n = version->GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (n == 0) return L"";
  std::vector<BYTE> block(n);
  if (!version->GetFileVersionInfoW(path.c_str(), 0, n, block.data())) return L"";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // fixed points into block, so block must outlive its use below.
  if (!version->VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      !fixed || length < sizeof *fixed) {
    return L"";
  }
  // Each DWORD packs two 16-bit parts, high half first: 0x00780000 and 0x08A2005B give
  // 120.0.2210.91.
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace twk
