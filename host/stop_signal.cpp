#include "host/stop_signal.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vqrhost {

namespace {

std::atomic<bool> stopFlag{false};

#if defined(_WIN32)
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // Unhandled the second time: the default action ends the process.
    return stopFlag.exchange(true) ? FALSE : TRUE;
}
#else
void onSignal(int number) {
    stopFlag.store(true);
    std::signal(number, SIG_DFL);
}
#endif

}  // namespace

void installStopHandlers() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A closed pipe on standard output shows as a write error instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool stopRequested() { return stopFlag.load(); }

void requestStop() { stopFlag.store(true); }

}  // namespace vqrhost
