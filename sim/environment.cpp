// SPDX-License-Identifier: MIT
// How the simulated plug-in libraries set the world up: from the scenario
// file and the log file that the environment names, once per process.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sim/log_file.h"
#include "sim/provider.h"
#include "sim/world.h"

namespace vqr::sim {

namespace {
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

void configureFromEnvironment() {
    const std::string scenarioPath = environment("VQR_SIM_SCENARIO");
    const std::string logPath = environment("VQR_SIM_LOG");
    if (!logPath.empty() && !setLogFile(logPath))
        std::fprintf(stderr, "simulated receiver: cannot write the log file %s\n", logPath.c_str());

    Scenario scenario = defaultScenario();
    if (!scenarioPath.empty()) {
        std::string error;
        std::optional<Scenario> loaded = loadScenarioFile(scenarioPath, &error);
        if (loaded) {
            scenario = std::move(*loaded);
        } else {
            // Better no receiver than a guess at what the file meant.
            std::fprintf(stderr, "simulated receiver: %s; presenting no receiver\n", error.c_str());
            scenario = Scenario{};
            scenario.devices.clear();
        }
    }
    reset(scenario);
    // A library runs for as long as its host does: the file is the log.
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    detail::World& w = detail::world();
    w.memoryLog = false;
    w.log = Log{};

    // The memory file stands in for the scenario's memory once it exists.
    const std::string memoryPath = environment("VQR_SIM_MEMORY_FILE");
    detail::Device* receiver = detail::mainDevice(w);
    if (!memoryPath.empty() && receiver != nullptr) {
        receiver->receiver.memoryFile = memoryPath;
        if (!detail::loadMemoryFile(receiver->receiver)) {
            std::fprintf(stderr,
                         "simulated receiver: the memory file %s cannot be used (it must be a file of exactly %zu "
                         "bytes, or not exist yet in a writable folder); the memory is not kept\n",
                         memoryPath.c_str(), receiver->receiver.memory.size());
            receiver->receiver.memoryFile.clear();
        }
    }
}

bool setLogFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    return detail::openLogFile(path);
}

namespace detail {

void ensureConfigured() {
    static std::once_flag once;
    std::call_once(once, [] {
        bool needed;
        {
            std::lock_guard<std::mutex> lock(worldMutex());
            needed = !world().wasReset;
        }
        if (needed) configureFromEnvironment();
    });
}

}  // namespace detail
}  // namespace vqr::sim
