// SPDX-License-Identifier: MIT
// What a plug-in library file says of its own build: the build record that
// the library carries beside its FPGA image (core/fpga_image.h), read from
// the file, since no export tells it. From it, which FPGA image the library
// sends at OpenHW: the one built in (the receiver's, or the build's
// placeholder, which a real receiver refuses) or, for the Linux library, a
// file of the user's that it reads at each open. Any thread; reads the file
// once per call.
#pragma once

#include <map>
#include <string>

namespace extio_client {

struct BuildRecord {
    std::map<std::string, std::string> fields;  // empty: the library carries none (an older or foreign one)

    // The field's value, empty when absent.
    std::string get(const std::string& key) const;
};

// Every record in the file, merged. Empty when the file cannot be read or
// holds none.
BuildRecord readBuildRecord(const std::string& libraryPath);

struct FpgaImageReport {
    bool known = false;          // the library carries a record
    std::string builtIn;         // "placeholder" or "supplied"
    std::string builtInSha256;   // of the built-in image
    std::string file;            // the file the library reads at open instead; empty: none
    std::string fileSource;      // "VQR_FPGA_IMAGE" or "data directory"
    bool fileMissing = false;    // the variable names a file that does not exist: the library refuses it
    bool placeholderSent = false;  // what goes to the receiver is the placeholder

    // One line for a person. The simulated receiver takes the placeholder,
    // so for its library the line does not warn of it.
    std::string text(bool simulatedReceiver) const;
};

// Which image the library sends, as its record and this process's
// environment say: the file that the record's variable names when set,
// else the record's data file when it exists, else the built-in image. A
// named file that does not exist is flagged, since the library refuses it
// and sends its built-in image; whether a file that exists passes the
// library's checks shows at open (its alert).
FpgaImageReport describeFpgaImage(const BuildRecord& record);

}  // namespace extio_client
