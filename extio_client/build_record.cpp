// SPDX-License-Identifier: MIT
#include "extio_client/build_record.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace extio_client {

namespace {

// Larger files are no plug-in library of ours.
constexpr std::size_t MAXIMUM_LIBRARY_BYTES = 256u << 20;

// Reads in 64 KiB pieces and stops at MAXIMUM_LIBRARY_BYTES, so a larger file yields only its
// beginning. A file that does not open gives an empty vector, the same as an empty file.
std::vector<char> readWhole(const std::string& path) {
    std::vector<char> bytes;
    std::FILE* f = openFile(path, "rb");
    if (f == nullptr) return bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < MAXIMUM_LIBRARY_BYTES) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return bytes;
}

}  // namespace

// Uses find because operator[] would insert the missing key and so cannot be called on a const
// map. A field stored with an empty value looks the same as an absent one.
std::string BuildRecord::get(const std::string& key) const {
    auto at = fields.find(key);
    return at == fields.end() ? std::string() : at->second;
}

BuildRecord readBuildRecord(const std::string& libraryPath) {
    BuildRecord record;
    const std::vector<char> bytes = readWhole(libraryPath);
    // The tag with its terminator, so that a longer text is not taken.
    const std::string_view tag(VQR_BUILD_RECORD_TAG, sizeof VQR_BUILD_RECORD_TAG);
    // The searcher keeps iterators into the tag's text, not a copy of it, so that text must
    // outlive the search.
    const std::boyer_moore_horspool_searcher searcher(tag.begin(), tag.end());
    auto at = bytes.begin();
    // Each search resumes where the previous record ended. When records share a key, the later one
    // in the file wins.
    while ((at = std::search(at, bytes.end(), searcher)) != bytes.end()) {
        at += static_cast<std::ptrdiff_t>(tag.size());
        // "key=value" texts up to the empty one (or the end of the file).
        while (at != bytes.end() && *at != '\0') {
            auto end = std::find(at, bytes.end(), '\0');
            std::string text(at, end);
            const auto equals = text.find('=');
            // Splits at the first '=', so "a=b=c" stores "b=c" under "a". A text without '=' is
            // skipped.
            if (equals != std::string::npos) record.fields[text.substr(0, equals)] = text.substr(equals + 1);
            // A last text that runs to the end of the file has no terminator to step over, and end
            // + 1 would pass the end of the buffer.
            at = end == bytes.end() ? end : end + 1;
        }
    }
    return record;
}

FpgaImageReport describeFpgaImage(const BuildRecord& record) {
    FpgaImageReport r;
    r.builtIn = record.get("fpga-image");
    r.known = !r.builtIn.empty();
    r.builtInSha256 = record.get("fpga-image-sha256");
    // The record itself supplies the variable's name and the data file's path. A record without
    // these fields skips the matching branch below and leaves the built-in image.
    const std::string variable = record.get("fpga-image-env");
    const std::string dataFile = record.get("fpga-image-file");
    const char* named = variable.empty() ? nullptr : std::getenv(variable.c_str());
    std::error_code ec;
    // A variable set to an empty text counts as unset, and the data file is then tried.
    if (named != nullptr && *named != '\0') {
        r.file = named;
        r.fileSource = variable;
        // A named file that is missing stays in r.file for the message, and the data file is not
        // tried in its place. With the error code passed, exists() returns false on a failure
        // instead of throwing.
        r.fileMissing = !std::filesystem::exists(pathFromUtf8(r.file), ec);
    } else if (!dataFile.empty() && std::filesystem::exists(pathFromUtf8(dataFile), ec)) {
        r.file = dataFile;
        r.fileSource = "data directory";
    }
    r.placeholderSent = (r.file.empty() || r.fileMissing) && r.builtIn == "placeholder";
    return r;
}

std::string FpgaImageReport::text(bool simulatedReceiver) const {
    if (!known) return "not known (the library carries no build record)";
    const std::string inside = builtIn == "placeholder"
                                   ? std::string("the build's placeholder, which ") +
                                         (simulatedReceiver ? "the simulated receiver takes" : "a real receiver refuses")
                                   : "the receiver's image, supplied to the build (sha256 " + builtInSha256 + ")";
    // Must come before the test of file, which is also non-empty when the named file is missing.
    if (fileMissing) {
        return "the file " + file + " (named by " + fileSource +
               ") does not exist: the library refuses it at each open and sends the one built in: " + inside;
    }
    if (!file.empty()) {
        return "the file " + file + " (" + (fileSource == "data directory" ? "in the data directory" : "named by " + fileSource) +
               "), read at each open; built in: " + inside;
    }
    return "built in: " + inside;
}

}  // namespace extio_client
