// SPDX-License-Identifier: MIT
// The image the library carries is the file the build was given, unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fpga_image.h"
#include "core/receiver_state.h"

namespace vqr {
namespace {

// Reads in 64 KiB pieces until fread returns 0. A file that cannot be opened gives an empty
// vector, so callers must check the size to notice it.
std::vector<unsigned char> readFile(const char* path) {
    std::vector<unsigned char> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return bytes;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

TEST(FpgaImage, CarriedBytesAreTheBuildInput) {
    const std::vector<unsigned char> file = readFile(VQR_FPGA_IMAGE_FILE);
    // Must stop the test here: the memcmp below reads FPGA_IMAGE_LENGTH bytes from file.data() and
    // would run past a shorter file.
    ASSERT_EQ(file.size(), FPGA_IMAGE_LENGTH) << VQR_FPGA_IMAGE_FILE;
    EXPECT_EQ(std::size_t(vqr_fpga_image_end - vqr_fpga_image), FPGA_IMAGE_LENGTH);
    // Compares addresses, not contents: state must point at the carried array itself.
    EXPECT_EQ(state.fpgaImage, vqr_fpga_image);
    EXPECT_EQ(0, std::memcmp(state.fpgaImage, file.data(), FPGA_IMAGE_LENGTH));
}

TEST(FpgaImage, BeginsWithPaddingAndTheBitReversedSyncWord) {
    // Sixteen 0xFF bytes, then AA 99 55 66 with the bits of each byte reversed: 0xAA (10101010)
    // becomes 0x55, while 0x99 and 0x66 read the same both ways.
    const unsigned char header[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
    EXPECT_EQ(0, std::memcmp(vqr_fpga_image, header, sizeof header));
}

}  // namespace
}  // namespace vqr
