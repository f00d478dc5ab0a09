// SPDX-License-Identifier: MIT
// The SoapySDR device for one receiver: a host of the plug-in library,
// driving it through its exports only (extio_client/receiver_session.h).
// One RX channel; the stream is the plug-in's block callback, decimated to
// the rate chosen (extio_client/block_decimator.h) and handed over through
// a queue that never makes the acquisition thread wait (unless the device
// was made lossless, for a simulated receiver that is paced by its reader).
//
// Threads: every call from any application thread, in any order. Controls
// are serialised by one mutex; the reader's calls (readStream, direct
// access) by the stream's own, and they never wait for a control: a
// control that concerns the reader only marks it (sample_stream.h), and
// closeStream and the destructor call a waiting reader back and wait for
// the readers inside to leave before the stream goes. The plug-in's
// acquisition thread only decimates and pushes into the queue. The
// destructor closes the plug-in, whose CloseHW waits for the acquisition
// thread, before the queue goes: no callback outlives the device.
//
// One class over three files, by concern: its life and identity
// (receiver_device.cpp), the stream (receiver_device_stream.cpp) and the
// controls (receiver_device_settings.cpp); the registry's entry is
// registration.cpp.
#pragma once

#include <SoapySDR/Device.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "extio_client/block_decimator.h"
#include "extio_client/block_queue.h"
#include "extio_client/receiver_open.h"
#include "extio_client/tuning_range.h"
#include "soapy/process_slot.h"
#include "soapy/receiver_identity.h"
#include "soapy/sample_stream.h"
#include "soapy/stall_watch.h"

namespace vqrsoapy {

inline constexpr char DRIVER_KEY[] = "vqr2710";

// Device arguments beside `plugin`.
inline constexpr char LOSSLESS_ARG[] = "lossless";   // "true": the callback waits for the reader
// The stream's argument, also taken as a device argument: its default for
// the streams of that device.
inline constexpr char BUFFERS_ARG[] = "buffers";     // blocks the queue holds (default 128)
inline constexpr std::size_t DEFAULT_BUFFERS = 128;

// The plug-in library cannot be loaded, or lacks an export: a find says so
// in SoapySDR's log, unlike finding no receiver.
class PluginUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tuning range, the same as vqrhost's (extio_client/tuning_range.h).
inline constexpr double MIN_FREQUENCY_HZ = extio_client::TUNING_MIN_HZ;
inline constexpr double MAX_FREQUENCY_HZ = extio_client::TUNING_MAX_HZ;

class ReceiverDevice final : public SoapySDR::Device {
public:
    // Loads the plug-in, opens the receiver and selects band B. Throws
    // std::runtime_error when the library does not load or no receiver opens.
    explicit ReceiverDevice(const SoapySDR::Kwargs& args);
    ~ReceiverDevice() override;

    // --- Life and identity (receiver_device.cpp) ---

    // The find result of this device, and of a receiver of that identity
    // behind that library.
    SoapySDR::Kwargs findResult() const;
    static SoapySDR::Kwargs findResult(const ReceiverIdentity& id, const std::string& pluginPath);

    std::string getDriverKey() const override { return DRIVER_KEY; }
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override { return identity_.info; }

    size_t getNumChannels(int direction) const override;

    // --- The stream (receiver_device_stream.cpp) ---

    std::vector<std::string> getStreamFormats(int direction, size_t channel) const override;
    std::string getNativeStreamFormat(int direction, size_t channel, double& fullScale) const override;
    SoapySDR::ArgInfoList getStreamArgsInfo(int direction, size_t channel) const override;
    SoapySDR::Stream* setupStream(int direction, const std::string& format, const std::vector<size_t>& channels,
                                  const SoapySDR::Kwargs& args) override;
    void closeStream(SoapySDR::Stream* stream) override;
    size_t getStreamMTU(SoapySDR::Stream* stream) const override;
    int activateStream(SoapySDR::Stream* stream, int flags, long long timeNs, size_t numElems) override;
    int deactivateStream(SoapySDR::Stream* stream, int flags, long long timeNs) override;
    int readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                   long timeoutUs) override;
    // Direct access, for CF32 streams (the native format, the queue's own
    // buffers): each acquire lends one piece in place (sample_stream.h),
    // as many at once as the stream has buffers.
    size_t getNumDirectAccessBuffers(SoapySDR::Stream* stream) override;
    int getDirectAccessBufferAddrs(SoapySDR::Stream* stream, size_t handle, void** buffs) override;
    int acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags, long long& timeNs,
                          long timeoutUs) override;
    void releaseReadBuffer(SoapySDR::Stream* stream, size_t handle) override;

    // --- Controls, sensors, settings (receiver_device_settings.cpp) ---

    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    std::string getAntenna(int direction, size_t channel) const override;
    std::vector<std::string> listGains(int direction, size_t channel) const override;

    void setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args) override;
    void setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(int direction, size_t channel) const override;
    double getFrequency(int direction, size_t channel, const std::string& name) const override;
    std::vector<std::string> listFrequencies(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel, const std::string& name) const override;
    bool hasFrequencyCorrection(int direction, size_t channel) const override;
    void setFrequencyCorrection(int direction, size_t channel, double ppm) override;
    double getFrequencyCorrection(int direction, size_t channel) const override;

    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    std::vector<double> listSampleRates(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;
    void setBandwidth(int direction, size_t channel, double bandwidth) override;
    double getBandwidth(int direction, size_t channel) const override;
    std::vector<double> listBandwidths(int direction, size_t channel) const override;
    SoapySDR::RangeList getBandwidthRange(int direction, size_t channel) const override;

    std::vector<std::string> listSensors() const override;
    SoapySDR::ArgInfo getSensorInfo(const std::string& key) const override;
    std::string readSensor(const std::string& key) const override;
    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

private:
    // The one RX stream, while it is set up.
    struct RxStream {
        RxStream(extio_client::BlockQueue& queue, SampleFormat f, std::size_t handles) : format(f), reader(queue, handles) {}
        SampleFormat format;
        SampleStream reader;
        std::atomic<bool> active{false};   // written under control_
        bool closing = false;              // under gate_: no reader enters any more
        std::mutex reading;                // one reader call at a time
        StallWatch stall;                  // under `reading`
    };
    class ReaderPass;

    void closeReceiver();  // CloseHW, then nothing calls back
    void stopStreaming();  // StopHW with the queue letting a waiting callback go
    // Queries for a direction or channel the receiver lacks answer as
    // SoapySDR's defaults do (empty lists and ranges, zero), since clients
    // ask about TX unprompted; settings and streams for one throw.
    bool hasChannel(int direction, size_t channel) const;
    void checkChannel(int direction, size_t channel) const;
    RxStream* rx(SoapySDR::Stream* stream) const;
    void tune(double hz);   // SetHWLO with the session's correction; holds control_
    void endStream();      // under control_: stops, calls the readers back, waits for them, and frees
    // After a read that timed out on an active stream: whether the
    // receiver has gone (said once in the log).
    bool receiverLost(RxStream& s);
    static int noted(int result);  // a read's result, an overflow logged

    ProcessSlot slot_;   // first in, last out: held until everything is closed
    const std::string pluginPath_;
    mutable std::mutex control_;
    extio_client::Receiver receiver_;
    ReceiverIdentity identity_;
    std::size_t defaultBuffers_;   // the device argument, or DEFAULT_BUFFERS
    std::unique_ptr<extio_client::BlockQueue> queue_;
    std::unique_ptr<extio_client::BlockDecimator> decimator_;   // what the callback feeds, before queue_
    std::unique_ptr<RxStream> stream_;   // set under control_ and gate_
    // The readers inside the stream's calls, counted so that a close waits
    // for them to leave.
    mutable std::mutex gate_;
    mutable std::condition_variable readerLeft_;
    mutable std::size_t inside_ = 0;
    // Pieces still lent when their stream closed (their blocks, and the
    // handles' rooms): a client may read them until it unmakes the device.
    std::vector<SampleStream::Kept> keptPieces_;
    std::atomic<bool> lost_{false};      // the receiver went away: every read is an error
    bool correctionOn_ = true;   // OpenHW turns it on
    bool swapIQ_ = false;        // OpenHW clears it
    // The session's frequency correction, and the frequency last tuned to
    // with it (none: not tuned by this device yet).
    double correctionPpm_ = 0.0;
    std::optional<double> tunedHz_;
};

}  // namespace vqrsoapy
