// SPDX-License-Identifier: MIT
// The FPGA download as the simulated receiver sees it: which requests
// arrive, from which image offset each data request takes its bytes, and
// the result and status code of every way the sequence can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "config/fpga_download.h"
#include "core/fpga_image.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Kind = sim::ControlFault::Kind;

std::uint16_t wValue(const sim::ControlRecord& r) { return std::uint16_t(r.setup[2] | r.setup[3] << 8); }
std::uint16_t wLength(const sim::ControlRecord& r) { return std::uint16_t(r.setup[6] | r.setup[7] << 8); }

// The image as the receiver should be sent it: the carried bytes, and 0xFF
// for any position past the end.
std::uint8_t imageByte(std::size_t offset) { return offset < FPGA_IMAGE_LENGTH ? vqr_fpga_image[offset] : 0xFF; }

struct Observed {
    std::vector<std::uint8_t> others;  // request codes of the non-data requests, in order
    std::vector<sim::ControlRecord> data;
};

Observed observe() {
    Observed o;
    for (const sim::ControlRecord& r : sim::log().controls) {
        if (r.setup[1] == REQ_FPGA_DATA) {
            o.data.push_back(r);
        } else {
            o.others.push_back(r.setup[1]);
        }
    }
    return o;
}

// Replays the data requests the way the receiver acknowledged them: each
// must carry the image bytes at the total acknowledged before it, except the
// closing byte. Returns the total the plug-in should have reached.
std::int64_t expectChunksAtAcknowledgedTotal(const std::vector<sim::ControlRecord>& data) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const sim::ControlRecord& r = data[i];
        const bool closing = i + 1 == data.size() && wLength(r) == 1;
        EXPECT_EQ(r.setup[0], REQUEST_TYPE_OUT);
        EXPECT_EQ(wValue(r), wLength(r)) << "request " << i;
        EXPECT_EQ(r.data.size(), wLength(r)) << "request " << i;
        if (closing) {
            EXPECT_EQ(r.data, std::vector<std::uint8_t>{0xFF});
        } else {
            const std::uint16_t expectedLength = i < std::size_t(FPGA_CHUNK_COUNT) ? 64 : 56;
            EXPECT_EQ(wLength(r), expectedLength) << "request " << i;
            for (std::size_t k = 0; k < r.data.size(); ++k) {
                if (r.data[k] != imageByte(std::size_t(total) + k)) {
                    ADD_FAILURE() << "request " << i << " byte " << k << " is not the image byte at offset "
                                  << total + std::int64_t(k);
                    break;
                }
            }
        }
        if (r.ok) total += r.transferred & 0xFF;
    }
    return total;
}

class FpgaDownloadTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        testing::connectDirectly();
    }
};

TEST_F(FpgaDownloadTest, CompleteDownloadSendsTheImageAtConsecutiveOffsets) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(downloadFpgaImage());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_EQ(state.fpgaBytesSent, FPGA_EXPECTED_TOTAL);
    EXPECT_TRUE(sim::fpgaConfigured());
    // The two pauses of the loader handshake.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));

    const Observed o = observe();
    EXPECT_EQ(o.others, (std::vector<std::uint8_t>{REQ_FPGA_BEGIN, REQ_FPGA_DONE, REQ_FPGA_END}));
    ASSERT_EQ(o.data.size(), std::size_t(FPGA_CHUNK_COUNT) + 2);
    for (std::size_t i = 0; i < std::size_t(FPGA_CHUNK_COUNT); ++i) {
        if (std::memcmp(o.data[i].data.data(), vqr_fpga_image + 64 * i, 64) != 0) {
            ADD_FAILURE() << "chunk " << i << " is not the image at offset " << 64 * i;
            break;
        }
    }
    EXPECT_EQ(0, std::memcmp(o.data[FPGA_CHUNK_COUNT].data.data(), vqr_fpga_image + 2'454'144, 56));
    EXPECT_EQ(expectChunksAtAcknowledgedTotal(o.data), FPGA_EXPECTED_TOTAL);

    const std::vector<sim::ControlRecord> all = sim::log().controls;
    const std::uint8_t begin[8] = {0xC0, 0xE3, 0, 0, 0, 0, 1, 0};
    const std::uint8_t end[8] = {0xC0, 0xE8, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(all.front().setup, begin, 8));
    EXPECT_EQ(0, std::memcmp(all.back().setup, end, 8));
}

struct FaultCase {
    const char* name;
    std::vector<sim::ControlFault> faults;
    bool result;
    std::uint8_t status;
    std::size_t dataRequests;
    bool doneSent;
    std::int32_t total;  // fpgaBytesSent at the end
};

class FpgaDownloadFaults : public FpgaDownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FpgaDownloadFaults, ResultStatusAndWhatTheReceiverSaw) {
    const FaultCase& c = GetParam();
    for (const sim::ControlFault& f : c.faults) sim::addControlFault(f);
    state.fpgaBytesSent = 12345;  // a previous download's total

    EXPECT_EQ(downloadFpgaImage(), c.result);
    EXPECT_EQ(state.statusCode.load(), c.status);

    const Observed o = observe();
    std::vector<std::uint8_t> others{REQ_FPGA_BEGIN};
    if (c.doneSent) others.push_back(REQ_FPGA_DONE);
    others.push_back(REQ_FPGA_END);
    EXPECT_EQ(o.others, others);
    EXPECT_EQ(o.data.size(), c.dataRequests);
    if (c.dataRequests > 0) {
        EXPECT_EQ(expectChunksAtAcknowledgedTotal(o.data), c.total);
        EXPECT_EQ(state.fpgaBytesSent, c.total);
    } else {
        EXPECT_EQ(state.fpgaBytesSent, 12345);
    }
}

constexpr std::size_t ALL_DATA = std::size_t(FPGA_CHUNK_COUNT) + 2;

sim::ControlFault fault(Kind kind, std::uint8_t request, std::optional<std::uint16_t> value, int occurrence,
                        std::uint32_t argument = 0) {
    sim::ControlFault f;
    f.kind = kind;
    f.request = request;
    f.value = value;
    f.occurrence = occurrence;
    f.argument = argument;
    return f;
}

const FaultCase FAULT_CASES[] = {
    {"BeginAnsweredZero", {fault(Kind::ReplyByte, REQ_FPGA_BEGIN, {}, 0, 0x00)}, false, STATUS_FPGA_ERROR, 0,
     false, 0},
    {"BeginFails", {fault(Kind::Fail, REQ_FPGA_BEGIN, {}, 0)}, false, STATUS_FPGA_ERROR, 0, false, 0},
    {"BeginAndEndFail",
     {fault(Kind::Fail, REQ_FPGA_BEGIN, {}, 0), fault(Kind::Fail, REQ_FPGA_END, {}, 0)},
     false, STATUS_ACK_ERROR, 0, false, 0},
    // The chunk after a short one starts one byte earlier; no extra request.
    {"OneChunkAcknowledgedWith63", {fault(Kind::ShortCount, REQ_FPGA_DATA, 64, 100, 63)}, false,
     STATUS_FPGA_ERROR, ALL_DATA, false, 2'454'200},
    // 5 from the chunk, then 7 from the total check.
    {"OneChunkFails", {fault(Kind::Fail, REQ_FPGA_DATA, 64, 7)}, false, STATUS_FPGA_ERROR, ALL_DATA, false,
     2'454'137},
    {"OneChunkAndEndFail",
     {fault(Kind::Fail, REQ_FPGA_DATA, 64, 7), fault(Kind::Fail, REQ_FPGA_END, {}, 0)},
     false, STATUS_ACK_ERROR, ALL_DATA, false, 2'454'137},
    {"TailFails", {fault(Kind::Fail, REQ_FPGA_DATA, 56, 0)}, false, STATUS_FPGA_ERROR, ALL_DATA, false,
     2'454'145},
    {"ClosingByteFails", {fault(Kind::Fail, REQ_FPGA_DATA, 1, 0)}, false, STATUS_FPGA_ERROR, ALL_DATA, false,
     2'454'200},
    // A receiver claiming more than it was sent: the tail then lies past
    // the image's end and goes out as padding.
    {"LastChunkOverAcknowledged", {fault(Kind::ShortCount, REQ_FPGA_DATA, 64, FPGA_CHUNK_COUNT, 200)}, false,
     STATUS_FPGA_ERROR, ALL_DATA, false, 2'454'201 + 136},
    {"DoneAnsweredOne", {fault(Kind::ReplyByte, REQ_FPGA_DONE, {}, 0, 0x01)}, true, STATUS_OK, ALL_DATA, true,
     FPGA_EXPECTED_TOTAL},
    {"DoneAnsweredAnyNonZero", {fault(Kind::ReplyByte, REQ_FPGA_DONE, {}, 0, 0x80)}, true, STATUS_OK, ALL_DATA,
     true, FPGA_EXPECTED_TOTAL},
    {"DoneAnsweredZero", {fault(Kind::ReplyByte, REQ_FPGA_DONE, {}, 0, 0x00)}, false, STATUS_FPGA_ERROR,
     ALL_DATA, true, FPGA_EXPECTED_TOTAL},
    {"DoneFails", {fault(Kind::Fail, REQ_FPGA_DONE, {}, 0)}, false, STATUS_FPGA_ERROR, ALL_DATA, true,
     FPGA_EXPECTED_TOTAL},
    // A complete download keeps its result when only the end is refused.
    {"EndAnsweredZeroAfterCompleteDownload", {fault(Kind::ReplyByte, REQ_FPGA_END, {}, 0, 0x00)}, true,
     STATUS_ACK_ERROR, ALL_DATA, true, FPGA_EXPECTED_TOTAL},
};

INSTANTIATE_TEST_SUITE_P(Faults, FpgaDownloadFaults, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(FpgaDownloadTest, ShortChunkMovesTheNextChunkOneByteBack) {
    sim::addControlFault(fault(Kind::ShortCount, REQ_FPGA_DATA, 64, 100, 63));
    EXPECT_FALSE(downloadFpgaImage());
    const Observed o = observe();
    ASSERT_EQ(o.data.size(), ALL_DATA);
    EXPECT_EQ(0, std::memcmp(o.data[99].data.data(), vqr_fpga_image + 99 * 64, 64));
    EXPECT_EQ(0, std::memcmp(o.data[100].data.data(), vqr_fpga_image + 100 * 64 - 1, 64));
    EXPECT_EQ(0, std::memcmp(o.data[FPGA_CHUNK_COUNT].data.data(), vqr_fpga_image + 2'454'143, 56));
}

TEST_F(FpgaDownloadTest, ASuccessfulDownloadKeepsAnEarlierCode) {
    state.statusCode = STATUS_TUNE_ERROR;
    EXPECT_TRUE(downloadFpgaImage());
    EXPECT_EQ(state.statusCode.load(), STATUS_TUNE_ERROR);
}

using FpgaDownloadWithoutConnection = testing::ReceiverTest;

TEST_F(FpgaDownloadWithoutConnection, FailsWithTheEndRequestsCode) {
    EXPECT_FALSE(downloadFpgaImage());
    EXPECT_EQ(state.statusCode.load(), STATUS_ACK_ERROR);
    EXPECT_TRUE(sim::log().controls.empty());
}

}  // namespace
}  // namespace vqr
