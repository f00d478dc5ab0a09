// SPDX-License-Identifier: MIT
#include "tests/host/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vqrhost::testing {

// Forks a child that becomes the program through execv, collects its two output streams, then
// reaps it and splits the wait status into an exit code or a signal number. One poll loop serves
// both pipes, so a child that fills one while the other is quiet does not stall. The same loop
// checks the deadline and shows interruptWhen the error text so far. If a pipe cannot be made, a
// default Outcome with exit code -1 comes back.
Outcome run(const std::string& program, const Invocation& inv) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        const int out = inv.stdoutFile.empty() ? outPipe[1] : open(inv.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stdio flushing that the forked copy shares with the
        // parent.
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        for (const auto& [k, v] : inv.env) setenv(k.c_str(), v.c_str(), 1);
        if (inv.fileSizeLimit > 0) {
            // A small disk without mounting one: writes past the limit fail
            // with EFBIG once the signal that would end the process is off.
            rlimit limit{static_cast<rlim_t>(inv.fileSizeLimit), static_cast<rlim_t>(inv.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across execv, and the limit carries over too, so
            // both hold in the program itself.
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : inv.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // As long as the parent kept a write end open, read() would never see the end of the pipe.
    close(outPipe[1]);
    close(errPipe[1]);

    Outcome o;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(inv.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // The 100 ms timeout brings the loop back to the deadline and interruptWhen even when the
        // child is silent.
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? o.out : o.err).append(buffer, static_cast<std::size_t>(n));
            if (i == 0 && inv.stdoutBytes > 0 && o.out.size() >= inv.stdoutBytes) {
                o.out.resize(static_cast<std::size_t>(inv.stdoutBytes));
                // From here on the child's writes to standard output meet a pipe without a reader.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (!interrupted && inv.interruptWhen && inv.interruptWhen(o.err)) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

}  // namespace vqrhost::testing
