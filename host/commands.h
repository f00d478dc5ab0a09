// SPDX-License-Identifier: MIT
// The subcommands of vqrhost. Each adds itself to the command line and,
// when chosen, leaves the function that runs it in `run`.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace vqrhost {

struct GlobalOptions {
    std::string plugin;  // empty: the simulated library beside the executable
};

using Runner = std::function<int()>;

void addInfoCommand(CLI::App& app, const GlobalOptions& global, Runner& run);
void addCaptureCommand(CLI::App& app, const GlobalOptions& global, Runner& run);
void addSpectrumCommand(CLI::App& app, Runner& run);
void addCalibrateCommand(CLI::App& app, const GlobalOptions& global, Runner& run);

}  // namespace vqrhost
