// SPDX-License-Identifier: MIT
// Which FPGA image goes to the receiver: the Linux library's file of the
// user's (refused with an alert, and never sent, when it is not an image),
// the simulated receiver refusing any image but the one it is set to
// accept, and the alert when a receiver refuses the build's placeholder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/fpga_download.h"
#include "config/fpga_image_file.h"
#include "core/fpga_image.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"

namespace vqr {
namespace {

// An image of the right length and header whose body differs from the
// carried one in every byte.
std::vector<std::uint8_t> otherImage() {
    std::vector<std::uint8_t> image(vqr_fpga_image, vqr_fpga_image + FPGA_IMAGE_LENGTH);
    for (std::size_t i = FPGA_IMAGE_HEADER.size(); i < image.size(); ++i) image[i] = std::uint8_t(~image[i]);
    return image;
}

class ImageFiles : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("vqr-fpga-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        ReceiverTest::TearDown();
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path dir;
};

bool isCarried(const FpgaImageChoice& c) { return c.bytes == vqr_fpga_image; }

TEST_F(ImageFiles, AFileThatIsAnImageIsTakenByteForByte) {
    const std::vector<std::uint8_t> other = otherImage();
    const std::string named = write("named.bin", other);
    const std::string data = write("data.bin", std::vector<std::uint8_t>(vqr_fpga_image, vqr_fpga_image_end));
    // The variable's file comes before the data directory's.
    FpgaImageChoice c = chooseFpgaImageFrom(named.c_str(), data, "remedy");
    EXPECT_FALSE(c.placeholder);
    EXPECT_EQ(0, std::memcmp(c.bytes, other.data(), FPGA_IMAGE_LENGTH));
    // Unset or empty: the data directory's file.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const std::string otherData = write("other-data.bin", other);
        c = chooseFpgaImageFrom(unset, otherData, "remedy");
        EXPECT_FALSE(isCarried(c));
        EXPECT_EQ(0, std::memcmp(c.bytes, other.data(), FPGA_IMAGE_LENGTH));
    }
    EXPECT_TRUE(testing::recordedAlerts().empty());
}

TEST_F(ImageFiles, NoFileMeansTheCarriedImageWithoutAWord) {
    const FpgaImageChoice c = chooseFpgaImageFrom(nullptr, (dir / "absent.bin").string(), "the remedy");
    EXPECT_TRUE(isCarried(c));
    EXPECT_EQ(c.placeholder, vqr_fpga_image_placeholder != 0);
    EXPECT_STREQ(c.remedy, "the remedy");
    EXPECT_TRUE(testing::recordedAlerts().empty());
}

struct WrongFile {
    const char* name;
    std::size_t length;      // of the file written; 0: no file at all
    bool breakHeader;
    const char* reason;      // in the alert
};

class WrongImageFiles : public ImageFiles, public ::testing::WithParamInterface<WrongFile> {};

TEST_P(WrongImageFiles, AreRefusedWithAnAlertAndTheCarriedImageGoesInstead) {
    const WrongFile& w = GetParam();
    std::string path = (dir / "image.bin").string();
    if (w.length > 0) {
        std::vector<std::uint8_t> bytes = otherImage();
        bytes.resize(w.length, 0xA5);
        if (w.breakHeader) bytes[17] ^= 0x01;
        write("image.bin", bytes);
    }
    for (bool named : {true, false}) {
        testing::clearRecordedAlerts();
        const FpgaImageChoice c = named ? chooseFpgaImageFrom(path.c_str(), "", "remedy")
                                        : chooseFpgaImageFrom(nullptr, path, "remedy");
        EXPECT_TRUE(isCarried(c)) << w.name;
        const std::vector<std::string> alerts = testing::recordedAlerts();
        if (!named && w.length == 0) {
            EXPECT_TRUE(alerts.empty()) << "an absent data file is no mistake";
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << w.name;
        EXPECT_NE(alerts[0].find(path), std::string::npos) << alerts[0];
        EXPECT_NE(alerts[0].find(w.reason), std::string::npos) << alerts[0];
        EXPECT_NE(alerts[0].find("not sent to the receiver"), std::string::npos) << alerts[0];
        EXPECT_EQ(alerts[0].find("VQR_FPGA_IMAGE") != std::string::npos, named) << alerts[0];
    }
}

const WrongFile WRONG_FILES[] = {
    {"Missing", 0, false, "cannot be read"},
    {"Short", 1000, false, "is 1000 bytes"},
    {"OneByteShort", FPGA_IMAGE_LENGTH - 1, false, "is 2454199 bytes"},
    {"OneByteLong", FPGA_IMAGE_LENGTH + 1, false, "longer than"},
    {"WrongHeader", FPGA_IMAGE_LENGTH, true, "does not begin as"},
};
INSTANTIATE_TEST_SUITE_P(Cases, WrongImageFiles, ::testing::ValuesIn(WRONG_FILES),
                         [](const auto& c) { return std::string(c.param.name); });

// The simulated receiver configures on the image it is set to accept, and
// on no other: the library's own image is refused then, as a real receiver
// refuses a wrong one. Refusing the build's placeholder brings the alert
// that says so and how to supply the image.
TEST_F(ImageFiles, AReceiverThatRefusesThePlaceholderBringsTheAlert) {
    sim::Scenario s = sim::defaultScenario();
    s.fpgaImage = otherImage();
    prepare(s);
    testing::connectDirectly();
    EXPECT_FALSE(downloadFpgaImage());
    EXPECT_EQ(state.statusCode.load(), STATUS_FPGA_ERROR);
    EXPECT_FALSE(sim::fpgaConfigured());
    const std::vector<std::string> alerts = testing::recordedAlerts();
    if (vqr_fpga_image_placeholder == 0) {
        EXPECT_TRUE(alerts.empty()) << "the build was given the receiver's image: no placeholder to blame";
        return;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("placeholder"), std::string::npos) << alerts[0];
    EXPECT_NE(alerts[0].find("-DVQR_FPGA_IMAGE="), std::string::npos) << alerts[0];
}

TEST_F(ImageFiles, OtherFailuresOfTheDownloadBringNoAlert) {
    // The begin handshake refused: no image was judged.
    sim::ControlFault f;
    f.kind = sim::ControlFault::Kind::ReplyByte;
    f.request = REQ_FPGA_BEGIN;
    f.argument = 0;
    testing::connectDirectly();
    sim::addControlFault(f);
    EXPECT_FALSE(downloadFpgaImage());
    EXPECT_TRUE(testing::recordedAlerts().empty());
    // The carried image, accepted.
    prepare(sim::defaultScenario());
    testing::connectDirectly();
    EXPECT_TRUE(downloadFpgaImage());
    EXPECT_TRUE(testing::recordedAlerts().empty());
}

}  // namespace
}  // namespace vqr
