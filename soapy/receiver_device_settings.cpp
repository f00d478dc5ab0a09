// SPDX-License-Identifier: MIT
// The device's controls: antenna and gains, tuning and the session's
// frequency correction, the sample rate (the band and its decimation) and
// bandwidth, the sensors and the two on/off settings. Each call
// that reaches the plug-in holds the control mutex.
#include "soapy/receiver_device.h"

#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "core/protocol.h"
#include "dsp/rates.h"
#include "extio_client/band_block.h"
#include "extio_client/frequency_correction.h"
#include "extio_client/offered_rates.h"
#include "extio_client/status_names.h"
#include "soapy/device_args.h"

namespace vqrsoapy {

namespace {

// Clients pass these strings, and every lookup compares them exactly, case included. Changing one
// breaks saved client configurations, and an unknown key or component ends in a throw.
constexpr char SETTING_CLOCK_CORRECTION[] = "clock_correction";
constexpr char SETTING_SWAP_IQ[] = "swap_iq";
constexpr char SENSOR_DEVICE_STATUS[] = "device_status";
constexpr char SENSOR_STATUS_CODE[] = "status_code";
constexpr char SENSOR_BLOCKS_DELIVERED[] = "blocks_delivered";
constexpr char SENSOR_BLOCKS_DROPPED[] = "blocks_dropped";
constexpr char ANTENNA[] = "RX";
constexpr char FREQUENCY_COMPONENT[] = "RF";
constexpr char CORRECTION_COMPONENT[] = "CORR";   // the session's frequency correction, in ppm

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
    // The named overload does the checks, the clamping and the locking, so both ways of tuning
    // behave alike.
    setFrequency(direction, channel, FREQUENCY_COMPONENT, frequency, args);
}

void ReceiverDevice::setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                                  const SoapySDR::Kwargs&) {
    checkChannel(direction, channel);
    // For this component the number is in ppm, not hertz, so it must leave before the clamp to the
    // tuning range. It must also leave before the lock: setFrequencyCorrection takes control_
    // itself, and a std::mutex cannot be locked twice by one thread.
    if (name == CORRECTION_COMPONENT) return setFrequencyCorrection(direction, channel, frequency);
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    // Tested before the clamp, because comparisons with NaN are false and std::clamp would hand it
    // through to the plug-in. An infinity needs no such test: it is clamped to the nearer limit.
    if (std::isnan(frequency)) throw std::runtime_error("vqr2710: the frequency is not a number");
    // Clients tune to their own default first (100 MHz is common) and do
    // not expect a throw: the nearest frequency in range is tuned instead,
    // and getFrequency tells what that is.
    const double tuned = std::clamp(frequency, MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ);
    // An exact comparison is enough here: std::clamp returns a value within the limits unchanged,
    // so the two differ only when a limit was put in its place.
    if (tuned != frequency) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "vqr2710: %.0f Hz is outside the tuning range 0 to %.0f Hz; tuned to %.0f Hz",
                       frequency, MAX_FREQUENCY_HZ, tuned);
    }
    std::lock_guard lock(control_);
    tune(tuned);
}

// The LO asked of the plug-in is scaled by the session's correction; the
// frequency reported is the one tuned to.
void ReceiverDevice::tune(double hz) {
    // The caller holds control_, which guards both the session and correctionPpm_. A refusal
    // throws before tunedHz_ is written, so getFrequency goes on reporting the last frequency that
    // was taken.
    if (receiver_.session->setFrequency(extio_client::correctedLo(hz, correctionPpm_)) != 0) {
        throw std::runtime_error("vqr2710: the receiver was not tuned (SetHWLO returned 1)");
    }
    // Kept without the correction, so that a later change of correction scales the wanted
    // frequency afresh. Going from 5 to 10 ppm applies 10 to the same hz, not 10 on top of 5.
    tunedHz_ = hz;
}

double ReceiverDevice::getFrequency(int direction, size_t channel) const {
    return getFrequency(direction, channel, FREQUENCY_COMPONENT);
}

double ReceiverDevice::getFrequency(int direction, size_t channel, const std::string& name) const {
    if (!hasChannel(direction, channel)) return 0.0;
    if (name == CORRECTION_COMPONENT) return getFrequencyCorrection(direction, channel);
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    std::lock_guard lock(control_);
    // Only the answer is rounded to whole hertz: after tuning to 7100000.4 it reads 7100000, while
    // tunedHz_ keeps the fraction for a retune. Until this device has tuned, the plug-in's own
    // frequency is reported.
    if (tunedHz_) return std::round(*tunedHz_);
    return receiver_.session->frequency();
}

// The correction is a component, as clients that know no correction call
// expect of a receiver with one.
std::vector<std::string> ReceiverDevice::listFrequencies(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return {FREQUENCY_COMPONENT, CORRECTION_COMPONENT};
}

SoapySDR::RangeList ReceiverDevice::getFrequencyRange(int direction, size_t channel) const {
    return getFrequencyRange(direction, channel, FREQUENCY_COMPONENT);
}

SoapySDR::RangeList ReceiverDevice::getFrequencyRange(int direction, size_t channel, const std::string& name) const {
    if (!hasChannel(direction, channel)) return {};
    if (name == CORRECTION_COMPONENT) {
        // In ppm and symmetric about zero, with the same limit that the error text of
        // setFrequencyCorrection names. These answers come from constants, so no lock is taken.
        return {SoapySDR::Range(-extio_client::CLOCK_ERROR_LIMIT_PPM, extio_client::CLOCK_ERROR_LIMIT_PPM)};
    }
    if (name != FREQUENCY_COMPONENT) throw std::runtime_error("vqr2710: no frequency component " + name);
    return {SoapySDR::Range(MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ)};
}

bool ReceiverDevice::hasFrequencyCorrection(int direction, size_t channel) const {
    return hasChannel(direction, channel);
}

// On top of the receiver's stored correction (the clock_correction
// setting); a tuned receiver is retuned at once.
void ReceiverDevice::setFrequencyCorrection(int direction, size_t channel, double ppm) {
    checkChannel(direction, channel);
    // Refused rather than clamped, unlike a frequency: an excessive correction throws and leaves
    // the one in force untouched.
    if (!extio_client::correctionInRange(ppm)) {
        char text[128];
        std::snprintf(text, sizeof text, "vqr2710: a frequency correction of %g ppm is outside -%.0f to %.0f ppm", ppm,
                      extio_client::CLOCK_ERROR_LIMIT_PPM, extio_client::CLOCK_ERROR_LIMIT_PPM);
        throw std::runtime_error(text);
    }
    std::lock_guard lock(control_);
    correctionPpm_ = ppm;
    // The new correction must be stored before this, since tune reads it from the member. When
    // nothing has been tuned yet there is nothing to redo, and the value waits for the first
    // setFrequency.
    if (tunedHz_) tune(*tunedHz_);
}

double ReceiverDevice::getFrequencyCorrection(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return 0.0;
    std::lock_guard lock(control_);
    return correctionPpm_;
}

// The rate's band and decimation: the factor first, so that the new
// band's samples are decimated from the receiver's marker on.
void ReceiverDevice::setSampleRate(int direction, size_t channel, double rate) {
    checkChannel(direction, channel);
    // A rate that is not offered is refused, not replaced by the nearest, and the text lists those
    // that are. The check comes before the lock and before anything is changed.
    const std::optional<vqrdsp::RateChoice> choice = vqrdsp::rateChoice(rate);
    if (!choice) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", rate);
        throw std::runtime_error("vqr2710: sample rate " + std::string(text) + " is not offered (" +
                                 extio_client::offeredRatesText() + ")");
    }
    const std::vector<std::uint8_t> block = extio_client::defaultBandBlock(choice->bandA);
    std::lock_guard lock(control_);
    decimator_->select(*choice);
    // The choice fixes the band as well as the factor, so the band's register block is written on
    // each call, even when only the factor differs. The constructor also selects its default
    // through here, and a throw at that point makes it close the receiver.
    const extio_client::CommandReply reply = receiver_.session->command(
        extio_client::CMD_WRITE_REGISTER_BLOCK, block.data(), block.size(), static_cast<std::int32_t>(block.size()));
    if (!reply.ok()) throw std::runtime_error("vqr2710: the receiver did not take the band block");
}

// The band's rate as the plug-in reports it, divided by that band's factor.
double ReceiverDevice::getSampleRate(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return 0.0;
    std::lock_guard lock(control_);
    const std::int32_t bandRate = receiver_.session->sampleRate();
    // The factor is looked up for the band that the plug-in reports, and a rate other than band
    // A's counts as band B. A factor of 4, for instance, makes a reported 2000000 read as 500000.
    // The lock keeps setSampleRate from changing the factor between the two reads.
    return static_cast<double>(bandRate) / decimator_->factor(bandRate == vqr::BAND_A_SAMPLE_RATE);
}

std::vector<double> ReceiverDevice::listSampleRates(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    std::vector<double> rates;
    for (const vqrdsp::RateChoice& c : vqrdsp::offeredRates()) rates.push_back(c.outputRate);
    return rates;
}

SoapySDR::RangeList ReceiverDevice::getSampleRateRange(int direction, size_t channel) const {
    SoapySDR::RangeList out;
    // Each rate becomes a range whose ends are equal, so a client sees separate points and not a
    // span from which it could pick a rate in between.
    for (double r : listSampleRates(direction, channel)) out.emplace_back(r, r);
    return out;
}

// The filters are fixed: the bandwidth is the flat part of the band at the
// rate chosen. The rate itself and 0 (what clients pass for "automatic")
// are taken without a word.
void ReceiverDevice::setBandwidth(int direction, size_t channel, double bandwidth) {
    checkChannel(direction, channel);
    // This and the next call each take control_ for themselves, so the method must not hold it.
    // Nothing is sent to the receiver here; the two values only decide whether to warn.
    const double rate = getSampleRate(direction, channel);
    const double passband = getBandwidth(direction, channel);
    // Differences below 1 Hz are let pass, so a client that hands back a rounded rate or passband
    // gets no warning. With a passband of 400000, for example, 400000.4 is silent and 400001
    // warns, unless it lies as close to the rate.
    if (bandwidth != 0 && std::abs(bandwidth - rate) >= 1.0 && std::abs(bandwidth - passband) >= 1.0) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "vqr2710: the bandwidth follows the sample rate (%.0f Hz at %.0f S/s); %.0f Hz ignored",
                       passband, rate, bandwidth);
    }
}

double ReceiverDevice::getBandwidth(int direction, size_t channel) const {
    const std::optional<vqrdsp::RateChoice> choice = vqrdsp::rateChoice(getSampleRate(direction, channel));
    // A rate that matches no offered choice gives 0. The bandwidth is worked out from the rate
    // each time and not stored, so it cannot fall out of step with it.
    return choice ? vqrdsp::passbandHz(*choice) : 0.0;
}

std::vector<double> ReceiverDevice::listBandwidths(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    std::vector<double> bandwidths;
    // Built from the same list as listSampleRates and in the same order, so the entries of the two
    // correspond by position.
    for (const vqrdsp::RateChoice& c : vqrdsp::offeredRates()) bandwidths.push_back(vqrdsp::passbandHz(c));
    return bandwidths;
}

SoapySDR::RangeList ReceiverDevice::getBandwidthRange(int direction, size_t channel) const {
    SoapySDR::RangeList out;
    for (double b : listBandwidths(direction, channel)) out.emplace_back(b, b);
    return out;
}

std::vector<std::string> ReceiverDevice::listSensors() const {
    // Each key listed here needs its branch in both getSensorInfo and readSensor, which throw for
    // a key they do not know.
    return {SENSOR_DEVICE_STATUS, SENSOR_STATUS_CODE, SENSOR_BLOCKS_DELIVERED, SENSOR_BLOCKS_DROPPED};
}

SoapySDR::ArgInfo ReceiverDevice::getSensorInfo(const std::string& key) const {
    SoapySDR::ArgInfo info;
    info.key = key;
    // The type for the two status sensors, whose values are text; the block counters replace it
    // with INT below.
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
        info.description = delivered ? "Blocks of 12,288 samples at the stream's rate delivered since the open"
                                     : "Of those, the blocks that found the queue full";
        info.type = SoapySDR::ArgInfo::INT;
    } else {
        throw std::runtime_error("vqr2710: no sensor " + key);
    }
    return info;
}

std::string ReceiverDevice::readSensor(const std::string& key) const {
    if (key == SENSOR_DEVICE_STATUS) {
        // Only this sensor asks the receiver, so only it takes the control mutex. The others read
        // the queue, and so do not wait while a control is in progress.
        std::lock_guard lock(control_);
        const extio_client::CommandReply reply = receiver_.session->command(extio_client::CMD_GET_DEVICE_STATUS);
        if (!reply.ok()) throw std::runtime_error("vqr2710: the receiver did not report its status");
        char text[16];
        // At least two digits, padded with a zero: 5 gives 0x05. The cast supplies the unsigned
        // value that %x expects, and even a full 32-bit value, ten characters and the terminator,
        // fits the buffer.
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
    // The last argument is the setting's default, not its present state, which readSetting gives.
    // It has to agree with the initial values of correctionOn_ and swapIQ_.
    return {onOff(SETTING_CLOCK_CORRECTION, "Clock correction",
                  "Tune against the clock corrected by the receiver's stored calibration", true),
            onOff(SETTING_SWAP_IQ, "Swap I and Q", "Deliver every sample Q first", false)};
}

void ReceiverDevice::writeSetting(const std::string& key, const std::string& value) {
    // Any spelling other than true, 1 or on switches the setting off, without an error: "yes"
    // means off.
    const bool on = truthy(value);
    const std::uint8_t flag = on ? 1 : 0;  // the command's one byte
    std::lock_guard lock(control_);
    if (key == SETTING_CLOCK_CORRECTION) {
        const extio_client::CommandReply reply = receiver_.session->command(extio_client::CMD_SET_CLOCK_CORRECTION, &flag, 1);
        // Recorded before the reply is judged: the switch has happened even when the retune has
        // not, so after the throw below readSetting still tells the state in force.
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
    // Answers from the values remembered by writeSetting, without a command to the receiver. The
    // lock keeps a read from falling between a switch and its record.
    std::lock_guard lock(control_);
    if (key == SETTING_CLOCK_CORRECTION) return correctionOn_ ? "true" : "false";
    if (key == SETTING_SWAP_IQ) return swapIQ_ ? "true" : "false";
    throw std::runtime_error("vqr2710: no setting " + key);
}

}  // namespace vqrsoapy
