// SPDX-License-Identifier: MIT
// vqrhost: a command-line ExtIO host for the VQR2710 receiver. Main thread:
// parses the command line (as UTF-8 on every platform), runs the command
// and checks that its standard output arrived.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/platform.h"
#include "host/commands.h"
#include "host/standard_output.h"
#include "host/usage_errors.h"

namespace {

// The command line parsed and run; the exit code.
int runCommandLine(std::vector<std::string> arguments) {
    using namespace vqrhost;
    using namespace extio_client;
    // These pointers look into the strings of arguments, which must therefore stay unchanged until
    // parsing is over.
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());
    CLI::App app{"vqrhost: check, record and calibrate the VQR2710 receiver through its ExtIO plug-in", "vqrhost"};
    app.set_version_flag("--version", std::string("vqrhost ") + VQR_VERSION);
    app.require_subcommand(1);
    // Lets --plugin stand after the command too, as in "vqrhost info --plugin X". Subcommands
    // inherit this setting when they are created, so it must come before they are added.
    app.fallthrough();
    GlobalOptions global;
    app.add_option("--plugin", global.plugin,
                   "Plug-in library to load (default: $VQR_PLUGIN, else the simulated library beside vqrhost, in "
                   "the build tree's plugin/libraries/ or in the installed plug-in directory)");
    app.footer("Run 'vqrhost COMMAND --help' for a command's options. Exit codes: 0 done, 1 a receiver step failed,\n"
               "2 bad arguments, 3 library does not load, 4 export missing, 5 no receiver, 6 cannot write a file,\n"
               "7 cannot read a capture, 8 command not in this build, 9 blocks were dropped, 10 a write to the receiver\n"
               "was not confirmed.");

    // The commands keep references to global and run. Both must outlive the parse, and global also
    // the call of run, which reads the plug-in path.
    Runner run;
    addInfoCommand(app, global, run);
    addCaptureCommand(app, global, run);
    addSpectrumCommand(app, run);
    addCalibrateCommand(app, global, run);

    // Requests for help and for the version arrive as exceptions derived from ParseError, so their
    // handlers must come first, or they would be reported as usage errors.
    try {
        app.parse(argc, argv.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string sub;
        // Names the chosen command, if any, so that a mistake in "vqrhost info" points to "vqrhost
        // info --help".
        for (const CLI::App* s : app.get_subcommands()) sub = " " + s->get_name();
        std::vector<std::string> left = app.remaining();
        // Words left over with no command chosen mean that the first was not a known one: "vqrhost
        // foo" reports 'foo'.
        if (sub.empty() && !left.empty()) {
            std::fprintf(stderr, "vqrhost: unknown command '%s': give one of info, capture, spectrum, calibrate\n",
                         left.front().c_str());
        } else {
            std::fprintf(stderr, "vqrhost: %s: run 'vqrhost%s --help' for the options\n",
                         usageErrorText(e.what()).c_str(), sub.c_str());
        }
        return EXIT_USAGE;
    }

    try {
        // Calling an empty std::function would throw, so a parse that chose no work ends as a
        // usage error.
        return run ? run() : EXIT_USAGE;
    } catch (const HostError& e) {
        // Flushed first so that the command's buffered output comes before the error line when
        // both go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "vqrhost: %s\n", e.line().c_str());
        return e.exitCode();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "vqrhost: unexpected failure: %s: please report it with the command line used\n", e.what());
        return EXIT_STEP_FAILED;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every command may print to a pipe whose reader stops early.
    extio_client::ignoreClosedPipes();
    // The argument is evaluated first, so standard output is checked only after the command has
    // finished.
    return vqrhost::finishStandardOutput(runCommandLine(extio_client::utf8Arguments(argc, argv)));
}
