// SPDX-License-Identifier: MIT
// The host's platform calls on Windows (platform.h): the C runtime's wide
// and 64-bit variants, the console control handler, the Windows loader and
// the wide command line.
// Paths arrive as UTF-8 and are widened for the wide-character calls.
#include "extio_client/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>

#include "extio_client/paths.h"

namespace extio_client {

namespace {

// Carries the host's UTF-8 strings into the wide Windows calls and brings paths and error text
// back. openFile converts through pathFromUtf8 and openLibrary through widen; a failed load is
// explained by lastErrorText. The one piece of shared state is this pointer: installStopWatch
// stores it, and onConsoleEvent reads it on a thread that Windows starts for the event, hence the
// atomic.
std::atomic<StopRaiser> stopRaiser{nullptr};

// Unhandled the second time: the default action ends the process.
BOOL WINAPI onConsoleEvent(DWORD event) {
    // Other events, such as logoff and shutdown, are left to the next handler in the chain.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    StopRaiser raise = stopRaiser.load();
    if (raise == nullptr) return FALSE;
    return raise() ? FALSE : TRUE;
}

std::wstring widen(const std::string& utf8) {
    // With -1 as the length the count includes the terminator: "abc" gives n = 4 and a string of
    // 3, whose own terminator takes the fourth unit. An empty string gives 1 and a failed
    // conversion 0; both return an empty string without the second call.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    return wide;
}

std::string narrowToUtf8(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The system's text for the calling thread's last error, without its
// trailing line break and full stop.
std::string lastErrorText() {
    // Read first, because later system calls may overwrite it. The message buffer is allocated by
    // FormatMessageA and must go back through LocalFree; if no text is found the pointer stays
    // null and the code is shown, as in "error 126".
    DWORD code = GetLastError();
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    // The wide command line holds the names as typed; argv only their
    // nearest spelling in the ANSI code page.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return {argv, argv + argc};
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrowToUtf8(wide[i]));
    LocalFree(wide);
    return out;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(pathFromUtf8(path).c_str(), wide.c_str());
}

int seekFile(std::FILE* file, std::uint64_t position) {
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET);
}

void binaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

// A closed pipe cannot be told apart afterwards without writing to it.
bool readerGone(std::FILE*) { return false; }

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::tm utcCalendar(std::time_t seconds) {
    std::tm fields{};
    gmtime_s(&fields, &seconds);
    return fields;
}

void installStopWatch(StopRaiser raise) {
    // Stored before the handler is registered, so an event that comes at once already finds it.
    stopRaiser.store(raise);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with EPIPE anyway.
void ignoreClosedPipes() {}

const char* simulatedLibraryName() { return "ExtIO_VORN_VQR2710_SIM.dll"; }

const char* receiverAccessAdvice() {
    return "connect the receiver and check its cable and that Device Manager shows it bound to the WinUSB driver";
}

void* openLibrary(const std::string& path, std::string& reason) {
    void* library = reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
    if (library == nullptr) reason = lastErrorText();
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

std::filesystem::path executablePath() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means that the path was cut off, so it counts as unknown
    // rather than as a wrong path.
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

std::filesystem::path ownBinaryPath() {
    HMODULE self = nullptr;
    // Looks the module up by an address inside it, so code linked into a DLL finds the DLL and not
    // the executable. The reference count is left alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownBinaryPath), &self)) {
        return {};
    }
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

}  // namespace extio_client
