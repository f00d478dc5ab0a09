// SPDX-License-Identifier: MIT
// The host's platform calls on Linux and other POSIX systems (platform.h):
// stdio, unistd, signals and the dynamic loader. Paths are UTF-8 already,
// so they pass through unchanged.
#include "extio_client/platform.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <system_error>

namespace extio_client {

namespace {

std::atomic<StopRaiser> stopRaiser{nullptr};

// The first signal raises the request and puts the default action back, so
// that a second one ends the process.
void onStopSignal(int number) {
    if (StopRaiser raise = stopRaiser.load()) raise();
    std::signal(number, SIG_DFL);
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int seekFile(std::FILE* file, std::uint64_t position) { return fseeko(file, static_cast<off_t>(position), SEEK_SET); }

void binaryStdout() {}

bool readerGone(std::FILE* stream) {
    struct stat status {};
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return false;
    // A pipe without readers polls as an error; a socket whose peer has
    // shut it down, as hung up.
    pollfd probe{fd, POLLOUT, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & (POLLERR | POLLHUP)) != 0;
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::tm utcCalendar(std::time_t seconds) {
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return fields;
}

void installStopWatch(StopRaiser raise) {
    stopRaiser.store(raise);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

void ignoreClosedPipes() { std::signal(SIGPIPE, SIG_IGN); }

const char* simulatedLibraryName() { return "libvqr2710_sim.so"; }

const char* receiverAccessAdvice() {
    return "connect the receiver and check its cable, that the udev rule 70-vqr2710.rules is installed (Debian: "
           "vqr2710-plugin) and that you are logged in at the seat or a member of the group plugdev";
}

void* openLibrary(const std::string& path, std::string& reason) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        reason = text ? text : "unknown reason";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }

std::filesystem::path executablePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
}

std::filesystem::path ownBinaryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownBinaryPath), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    return path;
}

}  // namespace extio_client
