// SPDX-License-Identifier: MIT
#include "tests/wine/session/request_log.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vqr::session {

namespace {

using json = nlohmann::json;

// Slot numbers wrap at this count, and a connection that issued at least this many reads is
// reported as having filled the ring.
constexpr int RING_SLOTS = 64;

std::string flag(bool value) { return value ? "1" : "0"; }

// Takes the hash so far and returns it extended by text, so a run's data can be fed in one
// transfer at a time: hashing "ab" and then "cd" equals hashing "abcd".
std::uint64_t fnv1a(std::uint64_t hash, const std::string& text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex64(std::uint64_t value) {
    std::ostringstream out;
    out << std::hex;
    out.width(16);
    out.fill('0');
    out << value;
    return out.str();
}

// Consecutive control transfers that differ at most in their data.
struct ControlRun {
    std::string key;   // device, setup, outcome, and whether the data is the image's
    // Printed only when the run stays at one transfer; longer runs show the digest instead.
    std::string firstData;
    // The 64-bit FNV-1a offset basis, the start value that fnv1a() expects for a new digest.
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::size_t count = 0;
    bool fromImage = false;  // the data is the FPGA image from imageStart to imageEnd
    std::size_t imageStart = 0;
    std::size_t imageEnd = 0;
};

// FPGA_BEGIN puts the expected image position back to 0; each FPGA_DATA transfer that matches
// there moves it on by its length.
constexpr std::uint8_t FPGA_BEGIN = 0xE3;
constexpr std::uint8_t FPGA_DATA = 0xE4;

// `at` counts characters, not bytes: byte n of a hex text starts at character 2 * n.
std::uint8_t hexByte(const std::string& text, std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
}

// The bulk reads of one connection.
struct ReadSummary {
    std::size_t issued = 0;
    bool ringOrder = true;  // slots issued 0, 1, ... 63, 0, ...
    int nextSlot = 0;
    bool uniformLength = true;
    // Set by the connection's first read; the later reads and the completed lengths are measured
    // against it.
    std::int64_t length = -1;
    std::vector<std::string> refused;
    std::vector<std::string> shortened;
    // The error of the first read that ended with one (a stall, the
    // device's removal): how many reads fail after it depends on time.
    std::vector<std::string> failed;
    std::int64_t unended = 0;  // pending reads that neither completed nor were cancelled
};

// Turns events into lines in the order given. Control transfers gather in run_ and bulk reads in
// reads_, and each becomes a line only when something ends it, so finish() must follow the last
// add() or the tail is lost. The image is only viewed and must outlive the reducer.
class Reducer {
public:
    explicit Reducer(std::span<const std::uint8_t> image) : image_(image) {}

    void add(const json& e) {
        const std::string event = e.value("event", "");
        if (event == "control") {
            control(e);
            return;
        }
        // Any event other than a control transfer closes the open run first, so the run's line
        // stands before that event's line and transfers on either side of it are not merged.
        endRun();
        if (event == "read") {
            read(e);
        } else if (event == "readComplete" || event == "readCancel") {
            readEnd(e, event == "readComplete");
        } else if (event == "readFail") {
            readEnd(e, false);
            // Only the first error is kept, but readEnd() has already counted this read as ended,
            // so later failures still balance the reads issued.
            if (reads_.failed.empty()) reads_.failed.push_back("error " + e.at("error").dump());
        } else if (event == "reset") {
            lines_.push_back("reset devices=" + e.at("devices").dump());
        } else if (event == "flush") {
            lines_.push_back("flush device=" + e.at("device").dump() + " pipe=" + e.at("pipe").dump() +
                             " ok=" + flag(e.at("ok").get<bool>()));
        } else if (event == "deviceOpen" && !e.at("ok").get<bool>()) {
            // Refused by the platform itself under Wine (see the header).
        } else {
            // A freed interface ends its connection's reads.
            if (event == "usbFree") endReads();
            lines_.push_back(event + " device=" + e.at("device").dump() + " ok=" + flag(e.at("ok").get<bool>()));
        }
    }

    std::vector<std::string> finish() {
        // The open run is written before the read summary, which otherwise appears where the
        // interface is freed.
        endRun();
        endReads();
        return lines_;
    }

private:
    void control(const json& e) {
        const std::string key = "device=" + e.at("device").dump() + " setup=" + e.at("setup").get<std::string>() +
                                " ok=" + flag(e.at("ok").get<bool>()) +
                                " transferred=" + e.at("transferred").dump();
        const std::string data = e.at("data").get<std::string>();
        const std::string setup = e.at("setup").get<std::string>();
        // The setup packet is hex text: characters 0 and 1 are the request type, 2 and 3 the
        // request. "E4" there gives FPGA_DATA.
        const std::uint8_t request = hexByte(setup, 2);
        // The FPGA download is told by where its bytes stand in the image
        // that the library carries, whatever image the build was given.
        if (request == FPGA_BEGIN) imageCursor_ = 0;
        std::optional<std::size_t> imageAt;
        // The position is copied before it advances. With 64-byte pieces, the first is found at 0
        // and moves the cursor to 64, and the second is then compared with the image from 64.
        if (request == FPGA_DATA && imageCursor_ && matchesImage(data, *imageCursor_)) {
            imageAt = imageCursor_;
            *imageCursor_ += data.size() / 2;
        } else if (request == FPGA_DATA) {
            // After a piece that does not match, the place in the image is unknown, so data
            // transfers are logged as plain data until the next FPGA_BEGIN.
            imageCursor_.reset();
        }
        // The suffix keeps image pieces and other data with the same setup packet in separate
        // runs; endRun() strips it again.
        const std::string runKey = key + (imageAt ? " image" : "");
        if (run_.count > 0 && run_.key != runKey) endRun();
        if (run_.count == 0) {
            run_.key = runKey;
            run_.firstData = data;
            run_.fromImage = imageAt.has_value();
            run_.imageStart = imageAt.value_or(0);
        }
        // One past the last image byte of the run, used only when fromImage is set: two 64-byte
        // pieces from 0 print as image[0,128).
        run_.imageEnd = imageAt.value_or(0) + data.size() / 2;
        run_.digest = fnv1a(run_.digest, data);
        ++run_.count;
    }

    // Compares the hex text byte by byte with the image from `at`. Empty data and data that would
    // run past the image's end do not match.
    bool matchesImage(const std::string& data, std::size_t at) const {
        const std::size_t length = data.size() / 2;
        if (length == 0 || at + length > image_.size()) return false;
        for (std::size_t k = 0; k < length; ++k) {
            if (hexByte(data, 2 * k) != image_[at + k]) return false;
        }
        return true;
    }

    // Writes the gathered run, if there is one, and empties it; with no run open it adds no line,
    // so it may be called at any time.
    void endRun() {
        if (run_.fromImage) {
            const std::string key = run_.key.substr(0, run_.key.size() - std::string(" image").size());
            lines_.push_back("control " + (run_.count > 1 ? "x" + std::to_string(run_.count) + " " : "") + key +
                             " data=image[" + std::to_string(run_.imageStart) + "," + std::to_string(run_.imageEnd) +
                             ")");
        } else if (run_.count == 1) {
            // A lone transfer shows its data in full, so a difference from the reference can be
            // read directly.
            lines_.push_back("control " + run_.key + " data=" + run_.firstData);
        } else if (run_.count > 1) {
            lines_.push_back("control x" + std::to_string(run_.count) + " " + run_.key + " data-digest=" +
                             hex64(run_.digest));
        }
        run_ = ControlRun{};
    }

    void read(const json& e) {
        const int slot = e.at("slot").get<int>();
        const std::int64_t requested = e.at("requested").get<std::int64_t>();
        // The first read sets the length that the others must share.
        if (reads_.issued == 0) reads_.length = requested;
        reads_.uniformLength = reads_.uniformLength && requested == reads_.length;
        reads_.ringOrder = reads_.ringOrder && slot == reads_.nextSlot;
        // Follows the slot actually seen: after 63 comes 0. One slot out of turn leaves ringOrder
        // false for the rest of the connection.
        reads_.nextSlot = (slot + 1) % RING_SLOTS;
        ++reads_.issued;
        // Only a pending read is owed an end event. One refused at issue is listed with its error
        // and not counted as outstanding.
        if (e.at("pending").get<bool>()) {
            ++reads_.unended;
        } else {
            reads_.refused.push_back("slot " + std::to_string(slot) + " error " + e.at("error").dump());
        }
    }

    void readEnd(const json& e, bool completed) {
        --reads_.unended;
        // Only completed reads are judged by length; cancelled and failed ones merely count as
        // ended.
        if (completed && e.at("transferred").get<std::int64_t>() != reads_.length) {
            reads_.shortened.push_back("slot " + e.at("slot").dump() + " " + e.at("transferred").dump());
        }
    }

    void endReads() {
        if (reads_.issued == 0) return;
        std::string line = "reads: " + std::string(reads_.ringOrder ? "ring order" : "out of ring order");
        line += reads_.uniformLength ? ", " + std::to_string(reads_.length) + " bytes each" : ", lengths differ";
        // Past 64 the number issued depends on timing, so it is not printed: 64 and 5,000 both
        // read "ring filled", while 10 reads "10 issued".
        line += reads_.issued >= RING_SLOTS ? ", ring filled" : ", " + std::to_string(reads_.issued) + " issued";
        auto list = [&](const char* name, const std::vector<std::string>& items) {
            line += std::string("; ") + name + ":";
            if (items.empty()) line += " none";
            for (std::size_t k = 0; k < items.size(); ++k) line += (k == 0 ? " " : ", ") + items[k];
        };
        list("refused", reads_.refused);
        list("short", reads_.shortened);
        // Only sessions with failing reads name them.
        if (!reads_.failed.empty()) list("failed", reads_.failed);
        line += reads_.unended == 0 ? "; all ended" : "; " + std::to_string(reads_.unended) + " never ended";
        lines_.push_back(line);
        // The next connection starts afresh at slot 0 with its own length.
        reads_ = ReadSummary{};
    }

    std::span<const std::uint8_t> image_;
    std::optional<std::size_t> imageCursor_;
    std::vector<std::string> lines_;
    ControlRun run_;
    ReadSummary reads_;
};

}  // namespace

std::optional<std::vector<std::string>> comparableLog(const std::string& path, std::span<const std::uint8_t> image,
                                                      std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the log " + path;
        return std::nullopt;
    }
    // One reducer sees the whole log, since runs and read summaries span many lines. The first
    // line that does not parse, or lacks a field, ends the reading with its line number.
    Reducer reducer(image);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.empty()) continue;
        try {
            reducer.add(json::parse(text));
        } catch (const json::exception& e) {
            *error = path + ":" + std::to_string(number) + ": " + e.what();
            return std::nullopt;
        }
    }
    return reducer.finish();
}

std::string differenceFromReference(const std::vector<std::string>& logged, const std::string& referencePath,
                                    bool withoutFlushes) {
    std::ifstream in(referencePath);
    if (!in) return "cannot read the reference " + referencePath;
    // The trailing blank belongs to the prefix that Reducer::add() writes for flush events; a
    // change to that line's start must be made here too.
    const auto kept = [withoutFlushes](const std::string& line) { return !withoutFlushes || !line.starts_with("flush "); };
    std::vector<std::string> reference;
    for (std::string text; std::getline(in, text);) {
        if (kept(text)) reference.push_back(text);
    }
    std::vector<std::string> lines;
    for (const std::string& line : logged) {
        if (kept(line)) lines.push_back(line);
    }
    // Runs to the longer of the two lists, so lines missing or added at the end also count: three
    // logged lines against four expected differ at the fourth, shown as "(end of log)". Only the
    // first difference is reported.
    for (std::size_t k = 0; k < lines.size() || k < reference.size(); ++k) {
        const std::string got = k < lines.size() ? lines[k] : "(end of log)";
        const std::string want = k < reference.size() ? reference[k] : "(end of reference)";
        if (got != want) {
            return referencePath + ":" + std::to_string(k + 1) + ": differs\n  expected: " + want +
                   "\n  logged:   " + got;
        }
    }
    return "";
}

bool writeReference(const std::vector<std::string>& lines, const std::string& referencePath) {
    // An existing reference is replaced. If the file cannot be opened, the stream stays failed,
    // the writes do nothing and the result is false.
    std::ofstream out(referencePath, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    return static_cast<bool>(out);
}

}  // namespace vqr::session
