// SPDX-License-Identifier: MIT
// The simulated receiver's firmware as other tests rely on it: the FPGA
// loader takes exactly the carried image, the register blocks tune and
// switch bands, and the identity decides who answers at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fpga_image.h"
#include "core/receiver_state.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises the simulated device through the same transport and vendor request calls that the rest
// of the program uses, then checks the outcome through the sim functions. The handle that connect
// stores in state.usbHandle links the steps, since the request helpers are given no handle of
// their own. SetUp connects to the default scenario; a test that needs another scenario calls
// prepare first and then connect again. Loading runs as one sequence of begin, data, done and end,
// and the stream depends on both that configuration and the start request.
class SimReceiverTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        connect(sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID));
    }
    // A failed ASSERT here leaves only this helper, so a test body that calls connect would carry
    // on after it.
    void connect(const std::u16string& path) {
        state.usbHandle = transport::usbInitialize(transport::deviceOpen(path.c_str()));
        ASSERT_NE(state.usbHandle.load(), NO_HANDLE);
    }
    // Sends `bytes` after REQ_FPGA_BEGIN in requests of up to `chunk`
    // bytes (the loader counts bytes, not requests) and returns the
    // REQ_FPGA_DONE reply.
    static std::uint8_t load(const Bytes& bytes, std::size_t chunk = 4096) {
        EXPECT_TRUE(echoRequest(REQ_FPGA_BEGIN, 0));
        // The request call also fills buffers for in requests and so takes a writable pointer; the
        // const input is copied for it.
        Bytes copy = bytes;
        for (std::size_t at = 0; at < copy.size(); at += chunk) {
            // The last request carries what is left: 150 bytes with a chunk of 64 go out as 64, 64
            // and 22. A chunk must fit in 16 bits.
            const auto n = static_cast<std::uint16_t>(std::min(chunk, copy.size() - at));
            EXPECT_TRUE(vendorRequest(outRequest(REQ_FPGA_DATA, n, n), copy.data() + at).ok);
        }
        // Starts at zero, the value the tests read as a refusal, so a reply that never arrives
        // cannot pass for a configured FPGA.
        std::uint8_t done = 0;
        EXPECT_TRUE(vendorRequest(inRequest(REQ_FPGA_DONE, 0, 1), &done).ok);
        // The end request is expected to echo after a refused image as well as after an accepted
        // one.
        EXPECT_TRUE(echoRequest(REQ_FPGA_END, 0));
        return done;
    }
    static Bytes image() { return Bytes(vqr_fpga_image, vqr_fpga_image + FPGA_IMAGE_LENGTH); }
    static Bytes imageAndClosingByte() {
        Bytes b = image();
        b.push_back(0xFF);
        return b;
    }
    // Succeeds only if the whole block was transferred, so a short write counts as a failure. The
    // size must fit in 16 bits.
    static bool sendBlock(Bytes block) {
        const RequestResult r =
            vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, static_cast<std::uint16_t>(block.size())), block.data());
        return r.ok && r.fullCount == block.size();
    }
};

// Requests of 64 bytes here and of 4096 in the other tests show that the split into requests does
// not matter.
TEST_F(SimReceiverTest, LoaderConfiguresOnExactlyTheImageAndItsClosingByte) {
    EXPECT_NE(load(imageAndClosingByte(), 64), 0);
    EXPECT_TRUE(sim::fpgaConfigured());
}

TEST_F(SimReceiverTest, LoaderRefusesEverythingElse) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // One image byte is dropped and the closing byte still added, so the data ends correctly but
    // is one byte too short in all.
    Bytes oneShort = image();
    oneShort.pop_back();
    oneShort.push_back(0xFF);
    Bytes wrongByte = imageAndClosingByte();
    // Flips a single bit in the middle; length and closing byte stay right, so only a comparison
    // of the contents can refuse it.
    wrongByte[FPGA_IMAGE_LENGTH / 2] ^= 0x01;
    Bytes extra = imageAndClosingByte();
    extra.push_back(0xFF);
    Bytes wrongClosing = image();
    wrongClosing.push_back(0xFE);
    const Case cases[] = {{"one image byte short", oneShort},
                          {"one byte changed", wrongByte},
                          {"a byte after the closing byte", extra},
                          {"no closing byte", image()},
                          {"another closing byte", wrongClosing}};
    // The cases share one simulated device without a reset between them, so each load also follows
    // the refused one before it.
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.bytes), 0) << c.name;
        EXPECT_FALSE(sim::fpgaConfigured()) << c.name;
    }
    // A good load after bad ones starts from scratch at its REQ_FPGA_BEGIN.
    EXPECT_NE(load(imageAndClosingByte()), 0);
}

TEST_F(SimReceiverTest, NothingStreamsUntilConfigured) {
    ASSERT_TRUE(echoRequest(REQ_START, 0));
    EXPECT_FALSE(sim::streaming());
    // No second start request is sent: the one made before the download is remembered and takes
    // effect once the FPGA is configured.
    EXPECT_NE(load(imageAndClosingByte()), 0);
    EXPECT_TRUE(sim::streaming());
    // A new download unconfigures the FPGA, and the stream stops with it.
    ASSERT_TRUE(echoRequest(REQ_FPGA_BEGIN, 0));
    EXPECT_FALSE(sim::streaming());
    EXPECT_FALSE(sim::fpgaConfigured());
}

TEST_F(SimReceiverTest, StopAndStartSwitchTheStream) {
    sim::Scenario loaded = sim::defaultScenario();
    // With the FPGA loaded from the outset, the start request alone decides whether the stream
    // runs.
    loaded.fpgaLoaded = true;
    prepare(loaded);
    connect(sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID));
    EXPECT_FALSE(sim::streaming());
    ASSERT_TRUE(echoRequest(REQ_START, 0));
    EXPECT_TRUE(sim::streaming());
    ASSERT_TRUE(echoRequest(REQ_STOP, 0));
    EXPECT_FALSE(sim::streaming());
}

// Register blocks: the tuning block sets the NCO, the plug-in's own blocks
// are taken as they are, and every other block selects the band by bit 3.
TEST_F(SimReceiverTest, RegisterBlocksTuneAndSelectTheBand) {
    struct Step {
        const char* name;
        Bytes block;
        bool bandA;
        std::uint32_t word;
    };
    // The steps build on each other, and each row gives both band and word, so it also checks that
    // the value it should not touch has stayed put. Bytes 2 to 4 name the target, byte 5 counts
    // the data bytes that follow, and a tuning word is sent high byte first. The rows marked flags
    // 0 have bit 3 clear yet stay in band A, as their targets do not select a band. In the last
    // row 0xF7 has every bit of its byte set except bit 3, which gives band B.
    const Step steps[] = {
        {"power-on state", {}, true, 0},
        {"tuning 7 MHz", {0x00, 0x00, 0x20, 0x00, 0x00, 0x04, 0x0E, 0x95, 0x55, 0x50}, true, 0x0E955550},
        {"host band B", {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}, false, 0x0E955550},
        {"host band A", {0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}, true, 0x0E955550},
        {"front end (flags 0)",
         {0x00, 0x00, 0x00, 0x20, 0x10, 0x0C, 0x02, 0x01, 0x00, 0x02, 0x02, 0x01, 0x02, 0x03, 0x00, 0x02, 0x04, 0x03},
         true,
         0x0E955550},
        {"setting 1 (flags 0)", {0x00, 0x00, 0x80, 0x00, 0x00, 0x04, 0xE2, 0x00, 0x1E, 0x00}, true, 0x0E955550},
        {"setting 2 (flags 0)", {0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00}, true, 0x0E955550},
        {"tuning 61.44 MHz", {0x00, 0x00, 0x20, 0x00, 0x00, 0x04, 0x80, 0x00, 0x00, 0x60}, true, 0x80000060},
        {"other host target, other flag bits", {0xF7, 0xFF, 0x12, 0x34, 0x56, 0x00}, false, 0x80000060},
    };
    for (const Step& s : steps) {
        if (!s.block.empty()) {
            EXPECT_TRUE(sendBlock(s.block)) << s.name;
        }
        EXPECT_EQ(sim::bandA(), s.bandA) << s.name;
        EXPECT_EQ(sim::tuningWord(), s.word) << s.name;
    }
    // The block is kept whole under its target: 6 leading bytes and 12 data bytes make 18.
    EXPECT_EQ(sim::registerBlock(0x002010).size(), 18u);
    EXPECT_EQ(sim::registerBlock(0x800000), (Bytes{0x00, 0x00, 0x80, 0x00, 0x00, 0x04, 0xE2, 0x00, 0x1E, 0x00}));
    EXPECT_EQ(sim::registerBlock(0x123456), (Bytes{0xF7, 0xFF, 0x12, 0x34, 0x56, 0x00}));
}

TEST_F(SimReceiverTest, FirmwareVersionAndStatusComeFromTheScenario) {
    sim::Scenario s = sim::defaultScenario();
    s.firmwareMajor = 2;
    s.firmwareMinor = 10;
    s.statusByte = 0x3C;
    prepare(s);
    connect(sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID));
    std::uint8_t version[2] = {};
    EXPECT_EQ(vendorRequest(inRequest(REQ_VERSION, 0, 2), version).count, 2);
    EXPECT_EQ(Bytes(version, version + 2), (Bytes{2, 10}));
    std::uint8_t status = 0;
    EXPECT_EQ(vendorRequest(inRequest(REQ_STATUS, 0, 1), &status).count, 1);
    EXPECT_EQ(status, 0x3C);
}

TEST_F(SimReceiverTest, OnlyTheReceiverAnswersVendorRequests) {
    sim::Scenario s = sim::defaultScenario();
    sim::DeviceConfig other;
    // Same vendor but another product: the device still opens and initialises, and only the vendor
    // request fails.
    other.path = sim::devicePath(RECEIVER_VENDOR_ID, 0x061A, 2);
    s.devices = {other};
    prepare(s);
    connect(other.path);
    std::uint8_t version[2] = {};
    EXPECT_FALSE(vendorRequest(inRequest(REQ_VERSION, 0, 2), version).ok);
}

}  // namespace
}  // namespace vqr
