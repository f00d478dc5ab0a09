// SPDX-License-Identifier: MIT
#include "config/fpga_download.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/fpga_image_source.h"
#include "core/alert.h"
#include "core/fpga_image.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/vendor_request.h"

namespace vqr {

static_assert(std::int64_t(FPGA_CHUNK_COUNT) * FPGA_CHUNK_LENGTH + FPGA_TAIL_LENGTH == FPGA_IMAGE_LENGTH);
static_assert(FPGA_TAIL_LENGTH <= FPGA_CHUNK_LENGTH);
static_assert(FPGA_EXPECTED_TOTAL == std::int64_t(FPGA_IMAGE_LENGTH) + 1);

namespace {

constexpr auto FPGA_PAUSE = std::chrono::milliseconds(100);

// One data request of `length` bytes taken at fpgaBytesSent; the count it
// yields is added to the total. The bytes travel in a local buffer so the
// platform is never handed the constant image. A receiver that claims
// more bytes than it was sent could push the offset past the image's end;
// such positions go out as 0xFF padding rather than reading outside it.
void sendImageBytes(std::uint16_t length) {
    std::uint8_t chunk[FPGA_CHUNK_LENGTH];
    std::memset(chunk, 0xFF, sizeof chunk);
    const std::size_t offset = static_cast<std::size_t>(state.fpgaBytesSent);
    if (offset < FPGA_IMAGE_LENGTH) {
        const std::size_t available = FPGA_IMAGE_LENGTH - offset;
        std::memcpy(chunk, state.fpgaImage + offset, length < available ? length : available);
    }
    const RequestResult r = vendorRequest(outRequest(REQ_FPGA_DATA, length, length), chunk);
    if (r.ok) {
        state.fpgaBytesSent += r.count;
    } else {
        state.statusCode = STATUS_CONTROL_ERROR;
    }
}

// Closing byte, total check and done request. True when the receiver
// reports the configuration complete; refused tells that it took the whole
// image and did not configure.
bool finishDownload(bool& refused) {
    std::uint8_t closing = FPGA_CLOSING_BYTE;
    const RequestResult r = vendorRequest(outRequest(REQ_FPGA_DATA, 1, 1), &closing);
    if (!r.ok) {
        state.statusCode = STATUS_FPGA_ERROR;
        return false;
    }
    state.fpgaBytesSent += r.count;
    if (state.fpgaBytesSent != FPGA_EXPECTED_TOTAL) {
        state.statusCode = STATUS_FPGA_ERROR;
        return false;
    }
    std::uint8_t reply = 0;
    const RequestResult done = vendorRequest(inRequest(REQ_FPGA_DONE, 0, 1), &reply);
    if (!done.ok || reply == 0) {
        state.statusCode = STATUS_FPGA_ERROR;
        refused = true;
        return false;
    }
    return true;
}

// The receiver took the placeholder and did not configure: the one case
// where the user can act, and the only sign of it a host would otherwise
// see is STATUS_FPGA_ERROR.
void alertPlaceholderRefused(const FpgaImageChoice& image) {
    const std::string text =
        std::string("The receiver refused the FPGA image: this plug-in library carries the build's generated "
                    "placeholder, not the receiver's image, so the receiver cannot stream. To supply the image, ") +
        image.remedy + ".";
    alertUser(text.c_str());
}

}  // namespace

FpgaImageChoice builtInFpgaImage(const char* remedy) {
    return {vqr_fpga_image, vqr_fpga_image_placeholder != 0, remedy};
}

void sendFpgaImageData() {
    state.fpgaTailLength = FPGA_TAIL_LENGTH;
    state.fpgaChunkCount = FPGA_CHUNK_COUNT;
    state.fpgaBytesSent = 0;
    for (std::int32_t i = 0; i < state.fpgaChunkCount; ++i) sendImageBytes(FPGA_CHUNK_LENGTH);
    if (state.fpgaTailLength != 0) sendImageBytes(state.fpgaTailLength);
}

bool downloadFpgaImage() {
    const FpgaImageChoice image = chooseFpgaImage();
    state.fpgaImage = image.bytes;
    bool result = false;
    bool refused = false;
    if (!echoRequest(REQ_FPGA_BEGIN, 0)) {
        state.statusCode = STATUS_FPGA_ERROR;
    } else {
        std::this_thread::sleep_for(FPGA_PAUSE);
        sendFpgaImageData();
        std::this_thread::sleep_for(FPGA_PAUSE);
        result = finishDownload(refused);
    }
    // The receiver's loader expects the sequence closed whatever happened.
    if (!echoRequest(REQ_FPGA_END, 0)) state.statusCode = STATUS_ACK_ERROR;
    if (refused && image.placeholder) alertPlaceholderRefused(image);
    return result;
}

}  // namespace vqr
