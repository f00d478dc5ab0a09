// SPDX-License-Identifier: MIT
// Whole sessions as a host runs them: discovery among several devices, the
// open with its FPGA download, tuning, streaming both bands with every
// sample checked, extended commands, a close with reads in flight, and a
// second open.
#include <chrono>
#include <cstring>

#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t STATUS_OK_BIT = 1u << 0;

// Streams `blocks` blocks in the band last selected, counted from its
// marker, and expects each sample to follow the one before, except where a
// marker starts a new run. The next selection waits for them: with a slow
// decoder the blocks right after a selection still come from the earlier
// band's reads in the ring.
void expectContinuousBlocks(std::size_t blocks, const char* what) {
    SCOPED_TRACE(what);
    StreamMonitor::take();
    ASSERT_TRUE(StreamMonitor::waitForRunBlocks(blocks, 20s))
        << "only " << StreamMonitor::take().blocks << " blocks, the band's marker among them or not";
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    EXPECT_EQ(t.cleared, 0u);
    EXPECT_EQ(t.malformedMarkers, 0u);
    EXPECT_EQ(t.statusesSeen, STATUS_OK_BIT);
    EXPECT_EQ(t.wrongCounts, 0u);
    EXPECT_EQ(t.wrongOffsets, 0u);
}

TEST_F(Session, DiscoveryAmongSeveralDevices) {
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin().InitHW(name, model, &type));
    EXPECT_STREQ(name, "VQR2710");
    EXPECT_STREQ(model, "1");
    EXPECT_EQ(type, 7);

    ASSERT_TRUE(Session::openHardware());
    EXPECT_EQ(littleEndian32(command(1).buffer), 0u);
    if (const auto c = standInCounters()) {
        // Only the receiver was opened: the two members whose paths name
        // another product were passed over unopened.
        EXPECT_EQ(c->devicesOpened, 1);
        EXPECT_EQ(c->interfacesInitialised, 1);
        EXPECT_EQ(c->interfacesFreed, 0);
        EXPECT_EQ(c->devicesClosed, 0);
    }
    const CommandResult identity = command(4);
    EXPECT_EQ(identity.result, 1);
    EXPECT_EQ(identity.length, 32);

    Session::closeHardware();
    expectEverythingReleased();
}

TEST_F(Session, StreamingBothBandsThenOpeningAgain) {
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin().InitHW(name, model, &type));
    plugin().SetCallbackVorn(StreamMonitor::callback());
    // Before any band block the rate is that of band A, the band that the
    // receiver powers on in and the decoder starts in; a band block before
    // the open reaches no receiver and changes nothing.
    EXPECT_EQ(plugin().GetHWSR(), 192'000);
    EXPECT_EQ(selectBand(false).result, 0);
    EXPECT_EQ(plugin().GetHWSR(), 192'000);
    ASSERT_TRUE(Session::openHardware());
    EXPECT_EQ(plugin().GetHWSR(), 192'000);
    EXPECT_EQ(plugin().SetHWLO(7'100'000), 0);
    EXPECT_EQ(plugin().GetHWLO(), 7'100'000);

    StreamMonitor::expectBand(false);
    CommandResult band = selectBand(false);
    EXPECT_EQ(band.result, 1);
    EXPECT_EQ(band.length, 7);
    EXPECT_EQ(plugin().GetHWSR(), 6'144'000);
    EXPECT_EQ(plugin().StartHW(0), 12'288);
    expectContinuousBlocks(750, "band B, 1.5 s");

    StreamMonitor::expectBand(true);
    band = selectBand(true);
    EXPECT_EQ(band.result, 1);
    EXPECT_EQ(plugin().GetHWSR(), 192'000);
    expectContinuousBlocks(24, "band A, 1.5 s");

    StreamMonitor::expectBand(false);
    EXPECT_EQ(selectBand(false).result, 1);
    expectContinuousBlocks(250, "band B again, 0.5 s");

    plugin().StopHW();
    EXPECT_TRUE(StreamMonitor::waitForQuiet(300ms, 5s)) << "blocks still arrive after StopHW";
    StreamMonitor::take();

    // Extended commands, each with the result, length and bytes it returns.
    const CommandResult status = command(2);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(littleEndian32(status.buffer), scenario().statusByte);
    const CommandResult revision = command(6);
    EXPECT_EQ(revision.length, 2);
    EXPECT_EQ(revision.buffer[0], 1);
    EXPECT_EQ(revision.buffer[1], 2);
    const CommandResult firmware = command(15);
    EXPECT_EQ(firmware.buffer[0], scenario().firmwareMajor);
    EXPECT_EQ(firmware.buffer[1], scenario().firmwareMinor);
    const CommandResult clock = command(18);
    EXPECT_EQ(static_cast<std::int32_t>(littleEndian32(clock.buffer)),
              122'880'000 + sim::SIM_DEFAULT_CLOCK_CORRECTION);
    const CommandResult description = command(11);
    EXPECT_EQ(description.length, 512);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(description.buffer.data())), 170u);
    EXPECT_EQ(command(8).length, 4);
    EXPECT_EQ(command(13).result, 1);
    EXPECT_EQ(command(9, {0}).result, 1);
    EXPECT_EQ(command(29, {0x80}).result, 1);
    // The start request alone restarts the receiver's stream: the ring's
    // reads complete again, and stay in flight through the close.
    EXPECT_EQ(command(25).result, 1);
    EXPECT_EQ(command(30).result, 0);

    Session::closeHardware();
    expectEverythingReleased();
    EXPECT_EQ(StreamMonitor::take().blocks, 0u) << "blocks delivered while not streaming";

    // Opening again finds, loads and streams the receiver as the first time,
    // and gives it the latest band block again: band B, the rate reported.
    StreamMonitor::expectBand(false);
    ASSERT_TRUE(Session::openHardware());
    EXPECT_EQ(plugin().GetHWSR(), 6'144'000);
    EXPECT_EQ(plugin().SetHWLO(7'074'000), 0);
    EXPECT_EQ(selectBand(false).result, 1);
    EXPECT_EQ(plugin().StartHW(0), 12'288);
    expectContinuousBlocks(250, "band B after the second open");
    plugin().StopHW();
    Session::closeHardware();
    expectEverythingReleased();
}

}  // namespace
}  // namespace vqr::session
