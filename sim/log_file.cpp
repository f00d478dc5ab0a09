// SPDX-License-Identifier: MIT
#include "sim/log_file.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "core/text.h"

namespace vqr::sim::detail {

namespace {

// Writes what happens in the simulated world as one JSON object per line, to a single file for the
// whole process. This pointer is the shared state: openLogFile sets it, and while it is null the
// event writers return before building anything. Otherwise each starts its object with event, adds
// its own fields and hands it to writeLine. No function here takes a lock.
std::FILE* logFile = nullptr;

void writeLine(const nlohmann::ordered_json& line) {
    if (logFile == nullptr) return;
    const std::string text = line.dump();
    std::fputs(text.c_str(), logFile);
    std::fputc('\n', logFile);
    // A host may end its process without unloading the library.
    std::fflush(logFile);
}

// Fields in the order written: time and event first.
nlohmann::ordered_json event(double t, const char* name) {
    // The ordered type keeps keys as inserted, where plain json would sort them by name, so the
    // order of the assignments in each caller is the order in the file.
    nlohmann::ordered_json line;
    line["t"] = t;
    line["event"] = name;
    return line;
}

}  // namespace

// The old file is closed first, so a failed open leaves logging off instead of falling back to it.
// Opening the same path again empties the file.
bool openLogFile(const std::string& path) {
    if (logFile != nullptr) {
        std::fclose(logFile);
        logFile = nullptr;
    }
    if (path.empty()) return true;
    logFile = std::fopen(path.c_str(), "wb");  // lines end in \n on every platform
    return logFile != nullptr;
}

bool logFileOpen() { return logFile != nullptr; }

void fileLogReset(double t, std::size_t devices) {
    if (logFile == nullptr) return;
    nlohmann::ordered_json line = event(t, "reset");
    line["devices"] = devices;
    writeLine(line);
}

void fileLogControl(double t, int device, const std::uint8_t setup[8], const std::uint8_t* data, std::size_t dataLength,
                    bool ok, std::uint32_t transferred) {
    if (logFile == nullptr) return;
    nlohmann::ordered_json line = event(t, "control");
    line["device"] = device;
    line["setup"] = hexText(setup, 8);
    const char* name = requestName(setup[1]);
    // A null char pointer cannot become a JSON string, so a request without a name is written as
    // an explicit null and the key is present either way.
    if (name != nullptr) {
        line["request"] = name;
    } else {
        line["request"] = nullptr;
    }
    line["data"] = hexText(data, dataLength);
    line["ok"] = ok;
    line["transferred"] = transferred;
    writeLine(line);
}

void fileLogFlush(double t, int device, std::uint8_t pipeId, bool ok) {
    if (logFile == nullptr) return;
    nlohmann::ordered_json line = event(t, "flush");
    line["device"] = device;
    // Written as a decimal number: pipe 0x81 appears as 129.
    line["pipe"] = pipeId;
    line["ok"] = ok;
    writeLine(line);
}

void fileLogReadIssue(double t, const ReadRecord& record) {
    if (logFile == nullptr) return;
    nlohmann::ordered_json line = event(t, "read");
    line["sequence"] = record.sequence;
    line["slot"] = record.slot;
    line["requested"] = record.requested;
    line["pending"] = record.pending;
    line["error"] = record.error;
    writeLine(line);
}

void fileLogReadEnd(double t, const ReadRecord& record) {
    if (logFile == nullptr) return;
    // Completion is tested first, then a nonzero failure code. A record with neither, completed
    // false and failure 0, is a cancelled read and gets no error field.
    const char* name = record.completed ? "readComplete" : record.failure != 0 ? "readFail" : "readCancel";
    nlohmann::ordered_json line = event(t, name);
    line["sequence"] = record.sequence;
    line["slot"] = record.slot;
    if (record.failure != 0) line["error"] = record.failure;
    if (record.completed) {
        line["transferred"] = record.transferred;
        line["firstSample"] = record.firstSample;
        line["samples"] = record.samples;
    }
    writeLine(line);
}

void fileLogHandle(double t, const char* name, int device, bool ok) {
    if (logFile == nullptr) return;
    nlohmann::ordered_json line = event(t, name);
    line["device"] = device;
    line["ok"] = ok;
    writeLine(line);
}

}  // namespace vqr::sim::detail
