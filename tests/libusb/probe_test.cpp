// SPDX-License-Identifier: MIT
// The probe of libvqr2710.so (ProbeHW) on the emulated kernel: the library
// loaded by path in this process, which holds the usbfs test bed
// (usbfs_environment.cpp), and its requests read back from the simulated
// receiver's log file (VQR_SIM_LOG). One control request, the identity,
// and no bulk read; the device released again, so that a second probe
// finds it as the first did. Single-threaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Probe = std::int32_t (*)(std::uint8_t*, std::int32_t*);

struct LogCount {
    std::size_t lines = 0, controls = 0, reads = 0;
};

LogCount countLog() {
    LogCount c;
    std::ifstream log(std::getenv("VQR_SIM_LOG"));
    for (std::string line; std::getline(log, line);) {
        ++c.lines;
        if (line.find(R"("event":"control")") != std::string::npos) ++c.controls;
        if (line.find(R"("event":"read")") != std::string::npos) ++c.reads;
    }
    return c;
}

TEST(ProbeOverLibusb, ReadsTheIdentityAloneAndReleasesTheDevice) {
    ASSERT_NE(std::getenv("VQR_SIM_LOG"), nullptr);
    void* library = dlopen(VQR_LIBUSB_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto probe = reinterpret_cast<Probe>(dlsym(library, "ProbeHW"));
    ASSERT_NE(probe, nullptr);
    const LogCount before = countLog();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("probe " + std::to_string(round + 1));
        std::uint8_t identity[32] = {};
        std::int32_t length = sizeof identity;
        ASSERT_EQ(probe(identity, &length), 0);
        EXPECT_EQ(length, 32);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(identity)), "VQR2710 SN 27100001");
    }
    const LogCount after = countLog();
    EXPECT_EQ(after.controls - before.controls, 2u) << "one identity read per probe";
    EXPECT_EQ(after.reads, before.reads) << "no bulk read";
    EXPECT_LE(after.lines - before.lines, 20u);
    dlclose(library);
}

}  // namespace
