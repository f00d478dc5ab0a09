// SPDX-License-Identifier: MIT
#include "config/fpga_image_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>
#include <vector>

#include "core/alert.h"
#include "core/fpga_image.h"

namespace vqr {

namespace {

// The last file image taken; the download reads it through state.fpgaImage.
std::vector<std::uint8_t> fileImage;

// Reads the whole file when it is exactly an image's length and begins as
// one; otherwise says why not.
bool readImageFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    // One byte of room beyond the image lets a single read tell a longer file from an exact one: a
    // file of 3,000,000 bytes gives n = 2,454,201, one of 2,454,200 gives exactly that.
    out.assign(FPGA_IMAGE_LENGTH + 1, 0);
    const std::size_t n = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    if (n != FPGA_IMAGE_LENGTH) {
        why = n > FPGA_IMAGE_LENGTH ? "it is longer than the 2,454,200 bytes of the receiver's image"
                                    : "it is " + std::to_string(n) + " bytes, not the 2,454,200 of the receiver's image";
        return false;
    }
    // Drops the spare byte, so that out holds the image alone.
    out.resize(FPGA_IMAGE_LENGTH);
    if (std::memcmp(out.data(), FPGA_IMAGE_HEADER.data(), FPGA_IMAGE_HEADER.size()) != 0) {
        why = "it does not begin as the receiver's image does (16 bytes of FF, then 55 99 AA 66)";
        return false;
    }
    return true;
}

}  // namespace

// A named file that is refused does not fall back to dataFile: the choice goes straight to the
// carried image, with an alert.
FpgaImageChoice chooseFpgaImageFrom(const char* named, const std::string& dataFile, const char* remedy) {
    std::string path;
    std::string source;
    if (named != nullptr && *named != '\0') {
        path = named;
        source = std::string(" (named by ") + FPGA_IMAGE_ENV + ")";
    } else {
        std::error_code ec;
        // A data file that is absent, or whose lookup fails, is passed over without an alert,
        // unlike a named file that cannot be opened. The error_code overload reports a failed
        // lookup as false instead of throwing.
        if (dataFile.empty() || !std::filesystem::exists(dataFile, ec)) return builtInFpgaImage(remedy);
        path = dataFile;
    }
    std::string why;
    if (readImageFile(path, fileImage, why)) return {fileImage.data(), false, remedy};
    // A refused file may have left its bytes here, since the length and header are checked only
    // after reading.
    fileImage.clear();
    FpgaImageChoice builtIn = builtInFpgaImage(remedy);
    const std::string text = "The FPGA image file " + path + source + " is refused: " + why +
                             ". It is not sent to the receiver; the library sends the image it carries instead" +
                             (builtIn.placeholder ? ", the build's placeholder, which a real receiver refuses." : ".");
    alertUser(text.c_str());
    return builtIn;
}

}  // namespace vqr
