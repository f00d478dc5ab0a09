// SPDX-License-Identifier: MIT
// The device's controls: antenna and gains, tuning, the sample rate (the
// band) and bandwidth, the sensors and the two on/off settings. Each call
// that reaches the plug-in holds the control mutex.
#include "soapy/receiver_device.h"

#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/protocol.h"
#include "extio_client/band_block.h"
#include "extio_client/status_names.h"
#include "soapy/device_args.h"

namespace vqrsoapy {

namespace {

constexpr char SETTING_CLOCK_CORRECTION[] = "clock_correction";
constexpr char SETTING_SWAP_IQ[] = "swap_iq";
constexpr char SENSOR_DEVICE_STATUS[] = "device_status";
constexpr char SENSOR_STATUS_CODE[] = "status_code";
constexpr char SENSOR_BLOCKS_DELIVERED[] = "blocks_delivered";
constexpr char SENSOR_BLOCKS_DROPPED[] = "blocks_dropped";
constexpr char ANTENNA[] = "RX";
constexpr char FREQUENCY_COMPONENT[] = "RF";
constexpr std::int32_t BAND_RATES[] = {vqr::BAND_A_SAMPLE_RATE, vqr::BAND_B_SAMPLE_RATE};

}  // namespace

std::vector<std::string> ReceiverDevice::listAntennas(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return {ANTENNA};
}

std::string ReceiverDevice::getAntenna(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return ANTENNA;
}

std::vector<std::string> ReceiverDevice::listGains(int /*direction*/, size_t /*channel*/) const {
    return {};  // the receiver has no gain that the plug-in sets
}

void ReceiverDevice::setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args) {
    setFrequency(direction, channel, FREQUENCY_COMPONENT, frequency, args);
}

void ReceiverDevice::setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                                  const SoapySDR::Kwargs&) {
    checkChannel(direction, channel);
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    if (std::isnan(frequency)) throw std::runtime_error("vqr2710: the frequency is not a number");
    // Clients tune to their own default first (100 MHz is common) and do
    // not expect a throw: the nearest frequency in range is tuned instead,
    // and getFrequency tells what that is.
    const double tuned = std::clamp(frequency, MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ);
    if (tuned != frequency) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "vqr2710: %.0f Hz is outside the tuning range 0 to %.0f Hz; tuned to %.0f Hz",
                       frequency, MAX_FREQUENCY_HZ, tuned);
    }
    std::lock_guard lock(control_);
    if (receiver_.session->setFrequency(static_cast<std::int32_t>(std::lround(tuned))) != 0) {
        throw std::runtime_error("vqr2710: the receiver was not tuned (SetHWLO returned 1)");
    }
}

double ReceiverDevice::getFrequency(int direction, size_t channel) const {
    return getFrequency(direction, channel, FREQUENCY_COMPONENT);
}

double ReceiverDevice::getFrequency(int direction, size_t channel, const std::string& name) const {
    if (!hasChannel(direction, channel)) return 0.0;
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    std::lock_guard lock(control_);
    return receiver_.session->frequency();
}

std::vector<std::string> ReceiverDevice::listFrequencies(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return {FREQUENCY_COMPONENT};
}

SoapySDR::RangeList ReceiverDevice::getFrequencyRange(int direction, size_t channel) const {
    return getFrequencyRange(direction, channel, FREQUENCY_COMPONENT);
}

SoapySDR::RangeList ReceiverDevice::getFrequencyRange(int direction, size_t channel, const std::string& name) const {
    if (!hasChannel(direction, channel)) return {};
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    return {SoapySDR::Range(MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ)};
}

double ReceiverDevice::getFrequencyCorrection(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return 0.0;
    std::lock_guard lock(control_);
    return clockCorrectionPpm(*receiver_.session);
}

void ReceiverDevice::setSampleRate(int direction, size_t channel, double rate) {
    checkChannel(direction, channel);
    bool bandA;
    if (std::abs(rate - vqr::BAND_A_SAMPLE_RATE) < 1.0) {
        bandA = true;
    } else if (std::abs(rate - vqr::BAND_B_SAMPLE_RATE) < 1.0) {
        bandA = false;
    } else {
        throw std::runtime_error("vqr2710: sample rate " + std::to_string(rate) +
                                 " is not offered (" + std::to_string(vqr::BAND_A_SAMPLE_RATE) + " or " +
                                 std::to_string(vqr::BAND_B_SAMPLE_RATE) + ")");
    }
    const std::vector<std::uint8_t> block = extio_client::defaultBandBlock(bandA);
    std::lock_guard lock(control_);
    const extio_client::CommandReply reply = receiver_.session->command(
        extio_client::CMD_WRITE_REGISTER_BLOCK, block.data(), block.size(), static_cast<std::int32_t>(block.size()));
    if (!reply.ok()) throw std::runtime_error("vqr2710: the receiver did not take the band block");
}

double ReceiverDevice::getSampleRate(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return 0.0;
    std::lock_guard lock(control_);
    return receiver_.session->sampleRate();
}

std::vector<double> ReceiverDevice::listSampleRates(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return {std::begin(BAND_RATES), std::end(BAND_RATES)};
}

SoapySDR::RangeList ReceiverDevice::getSampleRateRange(int direction, size_t channel) const {
    SoapySDR::RangeList out;
    for (double r : listSampleRates(direction, channel)) out.emplace_back(r, r);
    return out;
}

// The band's filter is fixed: its bandwidth is the sample rate.
void ReceiverDevice::setBandwidth(int direction, size_t channel, double bandwidth) {
    checkChannel(direction, channel);
    if (std::abs(bandwidth - getSampleRate(direction, channel)) >= 1.0) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "vqr2710: the bandwidth follows the sample rate; %.0f Hz ignored", bandwidth);
    }
}

double ReceiverDevice::getBandwidth(int direction, size_t channel) const { return getSampleRate(direction, channel); }

std::vector<double> ReceiverDevice::listBandwidths(int direction, size_t channel) const {
    return listSampleRates(direction, channel);
}

SoapySDR::RangeList ReceiverDevice::getBandwidthRange(int direction, size_t channel) const {
    return getSampleRateRange(direction, channel);
}

std::vector<std::string> ReceiverDevice::listSensors() const {
    return {SENSOR_DEVICE_STATUS, SENSOR_STATUS_CODE, SENSOR_BLOCKS_DELIVERED, SENSOR_BLOCKS_DROPPED};
}

SoapySDR::ArgInfo ReceiverDevice::getSensorInfo(const std::string& key) const {
    SoapySDR::ArgInfo info;
    info.key = key;
    info.type = SoapySDR::ArgInfo::STRING;
    if (key == SENSOR_DEVICE_STATUS) {
        info.name = "Device status";
        info.description = "The receiver's status byte (extended command 2), in hex";
    } else if (key == SENSOR_STATUS_CODE) {
        info.name = "Status code";
        info.description = "The plug-in's status code as it came with the latest block";
    } else if (key == SENSOR_BLOCKS_DELIVERED || key == SENSOR_BLOCKS_DROPPED) {
        const bool delivered = key == SENSOR_BLOCKS_DELIVERED;
        info.name = delivered ? "Blocks delivered" : "Blocks dropped";
        info.description = delivered ? "Blocks of 12,288 samples that the plug-in delivered since the open"
                                     : "Of those, the blocks that found the queue full";
        info.type = SoapySDR::ArgInfo::INT;
    } else {
        throw std::runtime_error("vqr2710: no sensor " + key);
    }
    return info;
}

std::string ReceiverDevice::readSensor(const std::string& key) const {
    if (key == SENSOR_DEVICE_STATUS) {
        std::lock_guard lock(control_);
        const extio_client::CommandReply reply = receiver_.session->command(extio_client::CMD_GET_DEVICE_STATUS);
        if (!reply.ok()) throw std::runtime_error("vqr2710: the receiver did not report its status");
        char text[16];
        std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(extio_client::readInt32(reply.buffer.data())));
        return text;
    }
    if (key == SENSOR_STATUS_CODE) return extio_client::statusText(queue_->latestStatus());
    if (key == SENSOR_BLOCKS_DELIVERED) return std::to_string(queue_->delivered());
    if (key == SENSOR_BLOCKS_DROPPED) return std::to_string(queue_->dropped());
    throw std::runtime_error("vqr2710: no sensor " + key);
}

SoapySDR::ArgInfoList ReceiverDevice::getSettingInfo() const {
    auto onOff = [](const std::string& key, const char* name, const char* description, bool on) {
        SoapySDR::ArgInfo info;
        info.key = key;
        info.name = name;
        info.description = description;
        info.type = SoapySDR::ArgInfo::BOOL;
        info.value = on ? "true" : "false";
        return info;
    };
    return {onOff(SETTING_CLOCK_CORRECTION, "Clock correction",
                  "Tune against the clock corrected by the receiver's stored calibration", true),
            onOff(SETTING_SWAP_IQ, "Swap I and Q", "Deliver every sample Q first", false)};
}

void ReceiverDevice::writeSetting(const std::string& key, const std::string& value) {
    const bool on = truthy(value);
    const std::uint8_t flag = on ? 1 : 0;  // the command's one byte
    std::lock_guard lock(control_);
    if (key == SETTING_CLOCK_CORRECTION) {
        const extio_client::CommandReply reply = receiver_.session->command(extio_client::CMD_SET_CLOCK_CORRECTION, &flag, 1);
        correctionOn_ = on;
        // The command switches in any case; its length says whether the retune went out.
        if (reply.length != 1) throw std::runtime_error("vqr2710: the receiver was not retuned after the switch");
    } else if (key == SETTING_SWAP_IQ) {
        receiver_.session->command(vqr::CMD_SET_SWAP_IQ, &flag, 1);
        swapIQ_ = on;
    } else {
        throw std::runtime_error("vqr2710: no setting " + key);
    }
}

std::string ReceiverDevice::readSetting(const std::string& key) const {
    std::lock_guard lock(control_);
    if (key == SETTING_CLOCK_CORRECTION) return correctionOn_ ? "true" : "false";
    if (key == SETTING_SWAP_IQ) return swapIQ_ ? "true" : "false";
    throw std::runtime_error("vqr2710: no setting " + key);
}

}  // namespace vqrsoapy
