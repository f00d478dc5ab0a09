// SPDX-License-Identifier: MIT
// The SoapySDR module over the Linux plug-in library, the real libusb and
// the emulated kernel (usbfs_bed.h): the receiver unplugged mid-stream
// (VQR_USBFS_FAULT "vanish:N") is a stream error for the reader, not
// timeouts for ever, and the module says once in the log why. One open,
// with its FPGA download through the emulation (about 15 s). Test thread
// and the module's reader on it; the plug-in's threads and the emulated
// kernel's beside them.
#include <gtest/gtest.h>

#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.hpp>

#include <chrono>
#include <complex>
#include <mutex>
#include <string>
#include <vector>

#include "soapy/receiver_device.h"

namespace vqrsoapy {
namespace {

std::mutex loggedMutex;
std::vector<std::string> errors;

TEST(SoapyOverUsbfs, AnUnpluggedReceiverIsAStreamError) {
    SoapySDR::registerLogHandler([](const SoapySDRLogLevel level, const char* message) {
        if (level != SOAPY_SDR_ERROR) return;
        std::lock_guard lock(loggedMutex);
        errors.emplace_back(message);
    });
    {
        ReceiverDevice device(SoapySDR::Kwargs{{"plugin", VQR_LIBUSB_PLUGIN}});
        SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
        ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
        std::vector<std::complex<float>> buffer(12'288);
        std::uint64_t samples = 0;
        int last = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int flags = 0;
            long long timeNs = 0;
            void* buffs[] = {buffer.data()};
            last = device.readStream(s, buffs, buffer.size(), flags, timeNs, 200'000);
            if (last > 0) samples += static_cast<std::uint64_t>(last);
            if (last < 0 && last != SOAPY_SDR_TIMEOUT) break;
        }
        EXPECT_EQ(last, SOAPY_SDR_STREAM_ERROR);
        EXPECT_GT(samples, 0u) << "the reads before the unplug reach the reader";
        device.closeStream(s);
    }
    SoapySDR::registerLogHandler(nullptr);
    std::lock_guard lock(loggedMutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the receiver is gone: it no longer answers control requests"), std::string::npos)
        << errors[0];
}

}  // namespace
}  // namespace vqrsoapy
