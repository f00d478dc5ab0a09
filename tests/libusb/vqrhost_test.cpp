// SPDX-License-Identifier: MIT
// vqrhost run as a user runs it on Linux, `--plugin libvqr2710.so`, as a
// child process of this one, which holds the emulated kernel (the usbfs
// test bed, usbfs_environment.cpp): the child inherits umockdev's preload
// and test bed directory, so its libusb finds the receiver there and its
// requests reach the simulated receiver in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "extio_client/exit_codes.h"
#include "core/fpga_image.h"
#include "sim/sim.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/riff_chunks.h"
#include "tests/host/subprocess.h"

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

Outcome vqrhost(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    Invocation inv;
    inv.env = std::move(env);
    inv.args = {"--plugin", VQR_LIBUSB_PLUGIN};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    // Each request is an emulated ioctl round trip: the FPGA download alone
    // takes 15 s, more under the sanitizers.
    inv.timeoutSeconds = 180;
    return run(VQRHOST_EXE, inv);
}

std::map<std::string, std::string> fields(const std::string& out) {
    std::map<std::string, std::string> f;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        f[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return f;
}

TEST(VqrhostOverLibusb, InfoReadsTheReceiver) {
    const Outcome o = vqrhost({"info"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto f = fields(o.out);
    EXPECT_NE(f["plug-in"].find("libvqr2710.so"), std::string::npos) << o.out;
    EXPECT_EQ(f["identification"], "VQR2710, model 1, type 7");
    EXPECT_EQ(f["open result"], "OPEN_OK (0)");
    EXPECT_EQ(f["firmware version"], "1.07");
    EXPECT_EQ(f["revision"], "1.2 (01 02)");
    EXPECT_EQ(f["corrected clock"], "122880208 Hz");
    EXPECT_EQ(f["device status"], "0x5a");
}

TEST(VqrhostOverLibusb, CaptureRecordsTheSamplesAskedFor) {
    TempDir dir;
    const std::string path = dir.file("cap.wav");
    const Outcome o = vqrhost({"capture", "-f", "7000000", "-n", "200000", "--lossless", "-o", path});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_NE(o.err.find("captured 200000 samples"), std::string::npos) << o.err;
    const std::vector<std::uint8_t> b = readFile(path);
    const RiffFile f = walkRiff(b);
    ASSERT_EQ(f.form, "RIFF");
    EXPECT_TRUE(f.walkedToEnd);
    EXPECT_EQ(le32(b, f.chunks.at("fmt ").offset + 4), 6'144'000u);
    EXPECT_EQ(f.chunks.at("data").size, 200'000u * 8);
}

// The library's image file: the receiver here accepts only the image that
// VQR_TEST_IMAGE_FILE holds (its scenario names it), which the library
// does not carry. Named by VQR_FPGA_IMAGE, that file is what reaches the
// receiver; without it the library's own image goes, and is refused.
TEST(VqrhostOverLibusb, ImageFileNamedByTheVariableReachesTheReceiver) {
    const char* image = std::getenv("VQR_TEST_IMAGE_FILE");
    if (image == nullptr) GTEST_SKIP() << "run by the test libusb_vqrhost_image_file, whose receiver needs the file";
    Outcome o = vqrhost({"info"}, {{"VQR_FPGA_IMAGE", image}});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_TRUE(vqr::sim::fpgaConfigured()) << "the receiver did not configure on the file's image";
    EXPECT_EQ(fields(o.out)["fpga image"].rfind(std::string("the file ") + image + " (named by VQR_FPGA_IMAGE)", 0), 0u)
        << o.out;
    EXPECT_EQ(o.err.find("refused"), std::string::npos) << o.err;

    // Unset: the carried image, which this receiver refuses.
    o = vqrhost({"info"}, {{"VQR_FPGA_IMAGE", ""}});
    EXPECT_FALSE(vqr::sim::fpgaConfigured());
    if (vqr_fpga_image_placeholder != 0) {
        EXPECT_NE(o.err.find("The receiver refused the FPGA image: this plug-in library carries the build's "
                             "generated placeholder"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("or name it in VQR_FPGA_IMAGE"), std::string::npos) << o.err;
    }
}

}  // namespace
}  // namespace vqrhost::testing
