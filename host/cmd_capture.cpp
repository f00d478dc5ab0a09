// vqrhost capture: tune, select the band, stream, and write the blocks to
// WAV, SigMF or raw cf32 until the count is reached or the user stops it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "host/band_block.h"
#include "host/block_queue.h"
#include "host/capture_outputs.h"
#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/hex.h"
#include "host/host_error.h"
#include "host/progress.h"
#include "host/receiver_open.h"
#include "host/report.h"
#include "host/status_names.h"
#include "host/stop_signal.h"
#include "host/units.h"

namespace vqrhost {

namespace {

struct CaptureOptions {
    std::string frequency;
    std::string band = "B";
    std::string bandBlock;
    std::string samples;
    std::string blocks;
    double duration = 0;
    std::vector<std::string> outputs;
    std::string format;
    std::size_t queueBlocks = 0;
    bool lossless = false;
    double stallSeconds = 5.0;
    bool quiet = false;
};

using Clock = std::chrono::steady_clock;

struct Plan {
    std::int32_t frequency = 0;
    std::vector<std::uint8_t> block;
    std::vector<CaptureOutputs::Target> targets;
    std::optional<std::uint64_t> samples;  // limit given as samples
    std::optional<std::uint64_t> blocks;   // limit given as blocks
    std::optional<double> seconds;         // limit given as time
};

[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost capture --help' for the options");
}

Plan plan(const CaptureOptions& o) {
    Plan p;
    auto hz = parseFrequencyHz(o.frequency);
    if (!hz) badArgument("frequency '" + o.frequency + "' is not a whole number of Hz from 1 to 2147483647");
    p.frequency = *hz;

    if (!o.bandBlock.empty()) {
        auto bytes = parseHexBytes(o.bandBlock);
        if (!bytes) badArgument("band block '" + o.bandBlock + "' is not a list of hexadecimal bytes");
        if (bytes->size() > 255) badArgument("band block of " + std::to_string(bytes->size()) + " bytes is longer than 255");
        p.block = *bytes;
    } else {
        p.block = defaultBandBlock(o.band == "A" || o.band == "a");
    }

    int limits = 0;
    if (!o.samples.empty()) {
        ++limits;
        p.samples = parseCount(o.samples);
        if (!p.samples) badArgument("sample count '" + o.samples + "' is not a positive whole number");
    }
    if (!o.blocks.empty()) {
        ++limits;
        p.blocks = parseCount(o.blocks);
        if (!p.blocks) badArgument("block count '" + o.blocks + "' is not a positive whole number");
    }
    if (o.duration != 0) {
        ++limits;
        if (!(o.duration > 0)) badArgument("duration must be positive");
        p.seconds = o.duration;
    }
    if (limits > 1) badArgument("give only one of -n, --blocks and -d");

    std::optional<FileFormat> forced;
    if (!o.format.empty()) {
        forced = parseFormat(o.format);
        if (!forced) badArgument("format '" + o.format + "' is not wav, sigmf or cf32");
    }
    p.targets = CaptureOutputs::plan(o.outputs, forced);
    return p;
}

std::optional<std::uint64_t> sampleLimit(const Plan& p, std::int32_t rate) {
    if (p.samples) return p.samples;
    if (p.blocks) return *p.blocks * BLOCK_SAMPLES;
    if (p.seconds) return static_cast<std::uint64_t>(std::ceil(*p.seconds * rate));
    return std::nullopt;
}

// Closes the queue when the capture leaves, before the receiver closes,
// so that the acquisition thread never waits on a full lossless queue.
struct QueueCloser {
    BlockQueue& queue;
    ~QueueCloser() { queue.close(); }
};

struct SinkReset {
    ~SinkReset() { setBlockSink(nullptr); }
};

int runCapture(const GlobalOptions& global, const CaptureOptions& options) {
    const Plan p = plan(options);
    std::FILE* log = stderr;

    installStopHandlers();
    // Until the first rate is known the queue holds about a second of the
    // faster band; a lossless queue needs no depth.
    std::size_t capacity = options.queueBlocks ? options.queueBlocks : (options.lossless ? 64 : 512);
    BlockQueue queue(BLOCK_SAMPLES, capacity, options.lossless);
    SinkReset sinkReset;
    setBlockSink(&queue);

    Receiver rx = loadReceiver(global);
    QueueCloser closer{queue};
    openReceiver(rx);
    ReceiverSession& session = *rx.session;

    const bool bandA = blockSelectsBandA(p.block);
    CommandReply selected = session.command(CMD_WRITE_REGISTER_BLOCK, p.block.data(), p.block.size(),
                                            static_cast<std::int32_t>(p.block.size()));
    if (!selected.ok()) {
        throw HostError(EXIT_STEP_FAILED,
                        "the band block was not taken (Cmd_ExtIO 19 " + failureText(CMD_WRITE_REGISTER_BLOCK, selected) + ")",
                        "check the receiver's connection, or the bytes given with --band-block");
    }
    const std::int32_t rate = session.sampleRate();
    if (rate <= 0) {
        throw HostError(EXIT_STEP_FAILED, "the plug-in reports a sample rate of " + std::to_string(rate),
                        "select the band with --band or --band-block");
    }
    if (session.setFrequency(p.frequency) != 0) {
        throw HostError(EXIT_STEP_FAILED,
                        "the receiver was not tuned to " + std::to_string(p.frequency) + " Hz (SetHWLO returned 1; the plug-in records " +
                            statusText(STATUS_TUNE_ERROR) + ")",
                        "check the receiver's connection and try again");
    }

    CaptureInfo info;
    info.centreHz = p.frequency;
    info.sampleRate = rate;
    info.hardware = hardwareText(rx.id);
    info.band = bandA ? "A" : "B";
    info.start = std::chrono::system_clock::now();
    CaptureOutputs outputs;
    outputs.open(p.targets, info);

    const std::optional<std::uint64_t> limit = sampleLimit(p, rate);
    std::fprintf(log, "capture: LO %d Hz, band %s (block %s), %s%s\n", p.frequency, info.band.c_str(),
                 formatHexBytes(p.block.data(), p.block.size()).c_str(), rateText(rate).c_str(),
                 limit ? (", " + std::to_string(*limit) + " samples").c_str() : ", until interrupted");
    std::fflush(log);

    const Clock::time_point started = Clock::now();
    const std::int32_t blockSize = session.start(p.frequency);
    if (blockSize != static_cast<std::int32_t>(BLOCK_SAMPLES)) {
        throw HostError(EXIT_STEP_FAILED,
                        "StartHW announced blocks of " + std::to_string(blockSize) + " samples, not " +
                            std::to_string(BLOCK_SAMPLES),
                        "pass --plugin the VQR2710 ExtIO plug-in library");
    }

    ProgressMeter meter(log, !options.quiet);
    std::uint64_t written = 0, blocks = 0, markers = 0;
    Clock::time_point lastBlock = started;
    bool interrupted = false, stalled = false;

    auto take = [&](std::unique_ptr<IqBlock> block) {
        std::uint64_t n = BLOCK_SAMPLES;
        if (limit) n = std::min<std::uint64_t>(n, *limit - written);
        for (std::uint64_t j = 0; j < n; ++j) {
            if (block->markers[j]) {
                outputs.addMarker(written + j);
                ++markers;
            }
        }
        outputs.write(block->iq.data(), static_cast<std::size_t>(n));
        written += n;
        ++blocks;
        queue.recycle(std::move(block));
    };
    auto full = [&] { return limit && written >= *limit; };
    auto snapshot = [&](Clock::time_point now) {
        ProgressSnapshot s;
        s.elapsedSeconds = std::chrono::duration<double>(now - started).count();
        s.blocks = blocks;
        s.status = queue.latestStatus();
        s.markers = markers;
        s.dropped = queue.dropped();
        return s;
    };

    while (!full()) {
        if (stopRequested()) {
            interrupted = true;
            break;
        }
        auto block = queue.pop(std::chrono::milliseconds(100));
        const Clock::time_point now = Clock::now();
        if (block) {
            lastBlock = now;
            take(std::move(block));
        } else if (now - lastBlock > std::chrono::duration<double>(options.stallSeconds)) {
            stalled = true;
            break;
        }
        if (meter.due(now)) {
            meter.report(now, snapshot(now), written);
            outputs.checkpoint();
        }
    }

    queue.close();
    session.stop();
    session.close();
    // What arrived before the stop is part of the capture.
    while (!full()) {
        auto block = queue.pop(std::chrono::milliseconds(0));
        if (!block) break;
        take(std::move(block));
    }
    outputs.finish();

    meter.finish();
    std::fprintf(log, "%s%llu samples (%.3f s at %s) in %llu blocks, markers %llu, dropped %llu blocks, last status %s\n",
                 interrupted ? "interrupted: " : stalled ? "stalled: " : "captured ",
                 static_cast<unsigned long long>(written), static_cast<double>(written) / rate, rateText(rate).c_str(),
                 static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(markers),
                 static_cast<unsigned long long>(queue.dropped()), statusText(queue.latestStatus()).c_str());
    for (const auto& d : outputs.descriptions()) std::fprintf(log, "wrote %s\n", d.c_str());
    std::fflush(log);
    if (stalled) {
        throw HostError(EXIT_STEP_FAILED,
                        "no block arrived for " + std::to_string(options.stallSeconds) + " s (last status " +
                            statusText(queue.latestStatus()) + ")",
                        "check the receiver's connection; the files hold what arrived before");
    }
    return EXIT_OK;
}

}  // namespace

void addCaptureCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* sub = app.add_subcommand("capture", "Record IQ from the receiver to WAV, SigMF or raw cf32");
    sub->add_option("-f,--frequency", options->frequency, "LO frequency in Hz (k, M, G suffixes: 7M, 7.01e6)")
        ->required();
    sub->add_option("-b,--band", options->band, "Band: A (192,000 S/s) or B (6,144,000 S/s)")
        ->check(CLI::IsMember({"A", "B", "a", "b"}))
        ->capture_default_str();
    sub->add_option("--band-block", options->bandBlock,
                    "The band register block as hex bytes (default for band B: 00 00 10 00 00 01 00; "
                    "bit 3 of the first byte selects band A); overrides --band");
    sub->add_option("-n,--samples", options->samples, "Stop after this many complex samples");
    sub->add_option("--blocks", options->blocks, "Stop after this many blocks of 12,288 samples");
    sub->add_option("-d,--duration", options->duration, "Stop after this many seconds of signal");
    sub->add_option("-o,--output", options->outputs,
                    "Output file; repeat for several. .wav (RF64 past 4 GiB), .sigmf (writes .sigmf-data and "
                    ".sigmf-meta), .cf32; '-' is raw cf32 on standard output")
        ->required();
    sub->add_option("--format", options->format, "Format for every output whatever its name: wav, sigmf, cf32");
    sub->add_option("--queue", options->queueBlocks, "Blocks that may wait for the writer (default 512; 64 lossless)");
    sub->add_flag("--lossless", options->lossless,
                  "Make the plug-in wait when the writer falls behind instead of dropping blocks (for receivers "
                  "paced by the reader, such as the simulated one)");
    sub->add_option("--stall-timeout", options->stallSeconds, "Give up when no block arrives for this many seconds")
        ->capture_default_str();
    sub->add_flag("-q,--quiet", options->quiet, "No progress line");
    sub->footer(
        "Without -n, --blocks or -d the capture runs until Ctrl-C (SIGINT) or SIGTERM, which stop the stream,\n"
        "close the receiver and leave complete files. Progress goes to standard error once a second.");
    sub->callback([&global, &run, options] { run = [&global, options] { return runCapture(global, *options); }; });
}

}  // namespace vqrhost
