// SPDX-License-Identifier: MIT
// vqrhost capture: select the band and its decimation, tune, stream, and
// write the blocks to WAV, SigMF or raw until the count is reached, the
// user stops it or the stream stalls. Whatever ends it, every output is finished and the
// summary printed before the exit code says what went wrong.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "dsp/rates.h"
#include "extio_client/band_block.h"
#include "extio_client/block_decimator.h"
#include "extio_client/block_queue.h"
#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/receiver_open.h"
#include "extio_client/status_names.h"
#include "host/capture_outputs.h"
#include "host/capture_plan.h"
#include "host/commands.h"
#include "host/hardware_hint.h"
#include "host/hex.h"
#include "host/progress.h"
#include "host/report.h"
#include "host/sample_assembler.h"
#include "host/stall_diagnosis.h"
#include "host/stop_signal.h"
#include "host/units.h"

namespace vqrhost {
using namespace extio_client;

namespace {

using Clock = std::chrono::steady_clock;

// Closes the queue when the capture leaves, before the receiver closes,
// so that the acquisition thread never waits on a full lossless queue.
struct QueueCloser {
    // Borrowed: runCapture declares the queue before this guard, so the queue is still there when
    // the destructor runs.
    BlockQueue& queue;
    ~QueueCloser() { queue.close(); }
};

// Clears the sink on every way out of runCapture, exceptions included, so that the plug-in side is
// not left with a pointer to a decimator that has been destroyed.
struct SinkReset {
    ~SinkReset() { setBlockSink(nullptr); }
};

// How the stream loop ended.
struct StreamEnd {
    // stream() sets at most one of these four before it leaves its loop. All of them false means
    // that the sample limit was reached.
    bool interrupted = false;
    // Also tells finishCapture not to drain the queue, and makes verdict throw.
    bool stalled = false;
    bool readerGone = false;     // the reader of a pipe closed it: the capture is over
    bool outputsFailed = false;  // every output failed: nothing left to write to
};

// Throws on failure, so that selectBandAndTune does not go on to read a sample rate that belongs
// to another band.
void selectBand(ReceiverSession& session, const CapturePlan& p) {
    CommandReply selected = session.command(CMD_WRITE_REGISTER_BLOCK, p.block.data(), p.block.size(),
                                            static_cast<std::int32_t>(p.block.size()));
    if (!selected.ok()) {
        throw HostError(EXIT_STEP_FAILED,
                        "the band block was not taken (" + commandText(CMD_WRITE_REGISTER_BLOCK) + " " +
                            failureText(CMD_WRITE_REGISTER_BLOCK, selected) + ")",
                        "check the receiver's connection, or the bytes given with --band-block");
    }
}

// Takes the LO to ask of the plug-in, already corrected by the caller. Any result other than 0
// counts as a failure.
void tune(ReceiverSession& session, std::int32_t hz) {
    if (session.setFrequency(hz) != 0) {
        throw HostError(EXIT_STEP_FAILED,
                        "the receiver was not tuned to " + std::to_string(hz) + " Hz (SetHWLO returned 1; the plug-in records " +
                            statusText(STATUS_TUNE_ERROR) + ")",
                        "check the receiver's connection and try again");
    }
}

// Selects the band and its decimation and tunes; the rate delivered: the
// band's sample rate as the plug-in reports it once the band is selected,
// divided by the decimation.
std::int32_t selectBandAndTune(ReceiverSession& session, BlockDecimator& decimator, const CapturePlan& p) {
    // The decimator learns the band and the factor before the receiver is switched and well before
    // the stream starts, so the first block already meets the right settings.
    decimator.select({blockSelectsBandA(p.block), p.decimation, 0});
    selectBand(session, p);
    const std::int32_t rate = session.sampleRate();
    // Later code relies on a positive rate: printSummary divides by it to get seconds.
    if (rate <= 0) {
        throw HostError(EXIT_STEP_FAILED, "the plug-in reports a sample rate of " + std::to_string(rate),
                        "select the band with --band or --band-block");
    }
    // Tunes to the LO scaled by the ppm correction, whereas the outputs record p.frequency, the
    // frequency the user wants to be on.
    tune(session, loAsked(p));
    // The rate after decimation: 6,144,000 S/s divided by 8 gives 768,000, and 192,000 divided by
    // 4 gives 48,000.
    return rate / static_cast<std::int32_t>(p.decimation);
}

// What the outputs record about the capture, its start taken now.
CaptureInfo describeCapture(const CapturePlan& p, std::int32_t rate, const Receiver& rx) {
    CaptureInfo info;
    // The requested frequency, not the corrected LO: the correction is there to put the receiver
    // on this value, and it is recorded separately in correctionPpm.
    info.centreHz = p.frequency;
    info.sampleRate = rate;
    info.hardware = hardwareText(rx.id);
    info.band = blockSelectsBandA(p.block) ? "A" : "B";
    info.decimation = p.decimation;
    // The rate passed here is the one after decimation, as selectBandAndTune returns it.
    info.bandwidthHz = vqrdsp::passbandHz({blockSelectsBandA(p.block), p.decimation, rate});
    info.correctionPpm = p.correctionPpm;
    // Wall clock time, taken before the outputs are opened and StartHW is called, so it lies
    // slightly before the first sample.
    info.start = std::chrono::system_clock::now();
    return info;
}

void announceCapture(std::FILE* log, const CapturePlan& p, const CaptureInfo& info,
                     const std::optional<std::uint64_t>& limit) {
    // Empty without a correction; otherwise the line also names the LO really asked for, which
    // differs from the one the user gave.
    const std::string correction = p.correctionPpm == 0 ? ""
                                   : " (frequency correction " + ppmText(p.correctionPpm) + " ppm: LO " +
                                         std::to_string(loAsked(p)) + " Hz asked)";
    std::fprintf(log, "capture: LO %d Hz%s, band %s (block %s), %s%s\n", p.frequency, correction.c_str(),
                 info.band.c_str(), formatHexBytes(p.block.data(), p.block.size()).c_str(),
                 rateText(info.sampleRate).c_str(),
                 limit ? (", " + std::to_string(*limit) + " samples").c_str() : ", until interrupted");
    std::fflush(log);
}

// StartHW. A library that announces blocks of another size is not the
// receiver's plug-in: the outputs are discarded.
void startStream(ReceiverSession& session, const CapturePlan& p, CaptureOutputs& outputs) {
    const std::int32_t blockSize = session.start(p.frequency);
    // takeBlock and finishCapture count BLOCK_SAMPLES for each block, so another size would make
    // them misread the data and miscount the gaps.
    if (blockSize != static_cast<std::int32_t>(BLOCK_SAMPLES)) {
        // The outputs are already open at this point but hold no samples yet, so they are
        // discarded rather than finished.
        outputs.discard();
        throw HostError(EXIT_STEP_FAILED,
                        "StartHW announced blocks of " + std::to_string(blockSize) + " samples, not " +
                            std::to_string(BLOCK_SAMPLES),
                        "pass --plugin the VQR2710 ExtIO plug-in library");
    }
}

// One block into the outputs, its buffers back to the queue.
void takeBlock(BlockQueue& queue, std::unique_ptr<IqBlock> block, SampleAssembler& assembler, std::uint64_t& blocks) {
    assembler.take(*block, BLOCK_SAMPLES);
    ++blocks;
    // Must come last: the move gives the block away, and the queue may fill its buffers again at
    // once.
    queue.recycle(std::move(block));
}

// Takes blocks until the limit, a stop request, a stall or the loss of
// every output.
StreamEnd stream(BlockQueue& queue, SampleAssembler& assembler, CaptureOutputs& outputs, ProgressMeter& meter,
                 double stallSeconds, Clock::time_point started, std::uint64_t& blocks) {
    StreamEnd end;
    // Starts at the time of the start call, so that the stall timeout also covers a stream that
    // never delivers a first block.
    Clock::time_point lastBlock = started;
    while (!assembler.full()) {
        // Looked at once in each pass. As the pop below waits 100 ms at most, a stop request is
        // noticed soon even when no blocks arrive.
        if (stopRequested()) {
            end.interrupted = true;
            break;
        }
        auto block = queue.pop(std::chrono::milliseconds(100));
        // Read after the wait, so that the time spent in pop counts towards the stall timeout.
        const Clock::time_point now = Clock::now();
        if (block) {
            lastBlock = now;
            takeBlock(queue, std::move(block), assembler, blocks);
        } else if (now - lastBlock > std::chrono::duration<double>(stallSeconds)) {
            // Reached only after an empty wait. With a timeout of 2 s and the last block at 10.0
            // s, the first empty wait that ends after 12.0 s stops the loop, so the stall may be
            // noticed about 0.1 s late.
            end.stalled = true;
            break;
        }
        // Tested before the check for healthy outputs, so that when both apply the summary says
        // the pipe was closed and not that the outputs failed.
        if (outputs.anyReaderGone()) {
            end.readerGone = true;
            break;
        }
        // One healthy output is enough to go on; the loop ends when none is left.
        if (!outputs.anyHealthy()) {
            end.outputsFailed = true;
            break;
        }
        if (meter.due(now)) {
            ProgressSnapshot snap;
            snap.elapsedSeconds = std::chrono::duration<double>(now - started).count();
            snap.blocks = blocks;
            snap.levels = assembler.levels().take();
            snap.status = queue.latestStatus();
            snap.markers = assembler.markers();
            snap.dropped = queue.dropped();
            meter.report(now, snap, assembler.written());
            // Tied to the progress interval rather than to each block, which keeps the extra work
            // on the outputs rare.
            outputs.checkpoint();
        }
    }
    return end;
}

// After the stop: what arrived before it is part of the capture, and the
// blocks dropped at the end are accounted for; then the outputs are
// completed.
void finishCapture(BlockQueue& queue, SampleAssembler& assembler, CaptureOutputs& outputs, bool stalled,
                   std::uint64_t& blocks) {
    // Runs after the queue is closed and the session stopped, so nothing new arrives and a pop
    // without waiting is enough: an empty result means the queue is drained. The limit still
    // holds, and blocks beyond it stay unread. After a stall the draining is skipped.
    while (!assembler.full() && !stalled) {
        auto block = queue.pop(std::chrono::milliseconds(0));
        if (!block) break;
        takeBlock(queue, std::move(block), assembler, blocks);
    }
    // A gap at the very end has no later block to reveal it, so the queue is asked for it. A
    // capture that reached its limit lacks nothing, and drops after that point are not counted.
    if (!assembler.full()) assembler.dropTrailing(queue.trailingDrops(), BLOCK_SAMPLES);
    // Whatever the assembler still holds has to reach the outputs before finish() completes them.
    assembler.flush();
    outputs.finish();
}

void printSummary(std::FILE* log, const StreamEnd& end, const SampleAssembler& a, std::uint64_t blocks,
                  std::int32_t rate, std::int32_t lastStatus, const CaptureOutputs& outputs) {
    // The length in seconds comes from the samples written and the delivered rate, not from the
    // time that passed: 96,000 samples at 48,000 S/s print as 2.000 s. Samples lost in dropped
    // blocks are therefore not part of it.
    std::fprintf(log, "%s%llu samples (%.3f s at %s) in %llu blocks, markers %llu, dropped %llu blocks, last status %s\n",
                 end.interrupted      ? "interrupted: "
                 : end.stalled        ? "stalled: "
                 : end.readerGone     ? "pipe closed: "
                 : end.outputsFailed  ? "stopped: "
                                      : "captured ",
                 static_cast<unsigned long long>(a.written()), static_cast<double>(a.written()) / rate,
                 rateText(rate).c_str(), static_cast<unsigned long long>(blocks),
                 static_cast<unsigned long long>(a.markers()), static_cast<unsigned long long>(a.droppedBlocks()),
                 statusText(lastStatus).c_str());
    if (a.leftOut() > 0) {
        std::fprintf(log, "left out %llu marker samples\n", static_cast<unsigned long long>(a.leftOut()));
    }
    for (const auto& d : outputs.descriptions()) std::fprintf(log, "%s\n", d.c_str());
    // Printed even with --allow-drops, which changes only the exit code in verdict.
    if (a.droppedBlocks() > 0) {
        std::fprintf(log,
                     "warning: %llu blocks (%llu samples) were dropped because the writer fell behind; the SigMF "
                     "metadata records each gap, WAV and raw files cannot\n",
                     static_cast<unsigned long long>(a.droppedBlocks()),
                     static_cast<unsigned long long>(a.droppedSamples()));
    }
    std::fflush(log);
}

// The exit code, most serious first: a receiver step, an output, drops.
int verdict(const StreamEnd& end, const std::optional<StallCause>& stall, const SampleAssembler& a,
            const CaptureOutputs& outputs, bool allowDrops) {
    // A stall comes first because it ended the capture, whatever else went wrong. The cause found
    // by diagnoseStall goes into the message when there is one; the next test covers a stall
    // without a cause.
    if (end.stalled && stall) {
        throw HostError(EXIT_STEP_FAILED, "no block arrived: " + stall->what,
                        stall->remedy + "; the files hold what arrived before");
    }
    if (end.stalled) {
        throw HostError(EXIT_STEP_FAILED, "the stream stalled", "the files hold what arrived before");
    }
    const auto failed = outputs.failures();
    if (!failed.empty()) {
        // The exception can carry only one message, so it takes the first failure and the others
        // are printed here: with three failed outputs, two lines appear before the error itself.
        for (std::size_t k = 1; k < failed.size(); ++k) std::fprintf(stderr, "vqrhost: %s\n", failed[k].c_str());
        throw HostError(EXIT_OUTPUT, failed.front(),
                        outputs.anyHealthy() ? "the other outputs are complete; choose a path with free space"
                                             : "choose a path in a writable directory with free space");
    }
    // Comes last, since the files are complete apart from the gaps. An interrupted capture with no
    // failures and no drops falls through to EXIT_OK, because Ctrl-C is a normal way to end it.
    if (a.droppedBlocks() > 0 && !allowDrops) {
        throw HostError(EXIT_DROPPED,
                        std::to_string(a.droppedBlocks()) + " blocks were dropped",
                        "write to a faster disk, give --queue more blocks, or --allow-drops to accept gaps");
    }
    return EXIT_OK;
}

int runCapture(const GlobalOptions& global, const CaptureOptions& options) {
    // Bad options throw here, before the signal handlers are installed or the library is loaded.
    const CapturePlan p = planCapture(options);
    // Standard output may carry the samples (-o -), so all messages go to standard error.
    std::FILE* log = stderr;

    // Installed before the receiver is opened, because the default action of SIGINT or SIGTERM
    // would end the process without closing the receiver or finishing the files.
    installStopHandlers();
    // Until the first rate is known the queue holds about a second of the
    // faster band; a lossless queue needs no depth.
    const std::size_t capacity = p.queueBlocks.value_or(options.lossless ? 64 : 512);
    // The order of these declarations matters, since C++ destroys locals in reverse: first the
    // closer closes the queue, then the receiver goes, then the sink is cleared, and only then are
    // the decimator and the queue destroyed. Moving one of them could leave the acquisition thread
    // blocked or writing to a destroyed object.
    BlockQueue queue(BLOCK_SAMPLES, capacity, options.lossless);
    BlockDecimator decimator(queue);
    SinkReset sinkReset;
    setDecimatingSink(&decimator);

    Receiver rx = loadReceiver(global.plugin);
    // Declared after rx so that it is destroyed before it, which covers an exception thrown
    // anywhere below.
    QueueCloser closer{queue};
    openReceiver(rx, withoutHardwareHint());
    ReceiverSession& session = *rx.session;

    // The rate has to be known before the next steps: the outputs record it, and a limit given in
    // seconds needs it.
    const std::int32_t rate = selectBandAndTune(session, decimator, p);
    const CaptureInfo info = describeCapture(p, rate, rx);
    CaptureOutputs outputs;
    // Opened before the stream starts, so that a path that cannot be used is found early and no
    // block waits while files are being created.
    outputs.open(p.targets, info);
    // A duration becomes a number of samples: 2.5 s at 48,000 S/s is 120,000. No value means the
    // capture runs until something else ends it.
    const std::optional<std::uint64_t> limit = sampleLimit(p, rate);
    announceCapture(log, p, info, limit);

    const Clock::time_point started = Clock::now();
    startStream(session, p, outputs);

    // A marker run is two groups: two samples each in band B, one in A.
    SampleAssembler assembler(outputs, blockSelectsBandA(p.block) ? 2 : 4, !options.keepMarkers, limit);
    ProgressMeter meter(log, !options.quiet);
    std::uint64_t blocks = 0;
    const StreamEnd end = stream(queue, assembler, outputs, meter, options.stallSeconds, started, blocks);
    std::optional<StallCause> stall;
    // Asked while the session is still running and the queue still open; after the close and stop
    // below, the state that explains the stall would be gone.
    if (end.stalled) stall = diagnoseStall(session, queue, blocks);

    // The queue is closed before the session is stopped: in lossless mode the acquisition thread
    // may be waiting for room, and stopping the session first could mean waiting for a thread that
    // cannot move. Blocks already queued can still be popped afterwards, which finishCapture
    // relies on.
    queue.close();
    session.stop();
    session.close();
    // Runs once the receiver is closed, so slow writing at this point causes no further drops.
    finishCapture(queue, assembler, outputs, end.stalled, blocks);

    meter.finish();
    // Printed before verdict, which throws for most failures, so that the user sees what was
    // captured in either case.
    printSummary(log, end, assembler, blocks, rate, queue.latestStatus(), outputs);
    return verdict(end, stall, assembler, outputs, options.allowDrops);
}

}  // namespace

// As in the calibrate command, the options are shared with the callback because they are filled in
// after this function returns.
void addCaptureCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* sub = app.add_subcommand("capture", "Record IQ from the receiver to WAV, SigMF or raw files");
    sub->add_option("-f,--frequency", options->frequency,
                    "LO frequency in Hz, 0 to 61440000, a whole number (k, M, G suffixes in either case: 7M, 7.01e6)")
        ->required();
    // Both cases are listed because IsMember compares exactly as it is used here.
    sub->add_option("-b,--band", options->band, "Band: A (192,000 S/s) or B (6,144,000 S/s, the default)")
        ->check(CLI::IsMember({"A", "B", "a", "b"}));
    sub->add_option("-s,--sample-rate", options->sampleRate,
                    "Sample rate: 48000, 96000, 192000 (band A and its decimations) or 384000, 768000, 1536000, "
                    "3072000, 6144000 (band B and its); k and M suffixes: 48k, 6.144M");
    sub->add_option("--band-block", options->bandBlock,
                    "The band register block as hex bytes (default for band B: 00 00 10 00 00 01 00; "
                    "bit 3 of the first byte selects band A); overrides --band");
    sub->add_option("-p,--ppm", options->ppm,
                    "Frequency correction in ppm (-100 to 100): the clock's error beyond the receiver's stored "
                    "correction, positive when it runs fast; the LO asked of the plug-in is scaled so that -f is "
                    "tuned. The sample rate, from the same clock, is not corrected");
    sub->add_option("-n,--samples", options->samples, "Stop after this many complex samples");
    sub->add_option("--blocks", options->blocks, "Stop after this many blocks of 12,288 samples");
    sub->add_option("-d,--duration", options->duration, "Stop after this many seconds of signal (positive)");
    sub->add_option("-o,--output", options->outputs,
                    "Output file; repeat for several. .wav (float32; RF64 past 4 GiB), .sigmf (writes .sigmf-data "
                    "and .sigmf-meta), .cf32, .cs16 or .cs8 (raw); '-' is raw on standard output")
        ->required();
    // The values an option takes are its type in the help, where the bash
    // completion's test reads them.
    sub->add_option("--format", options->format, "Format for every output whatever its name: wav, sigmf, raw")
        ->type_name("{wav,sigmf,raw}");
    // type_name only sets what the help shows and checks nothing, unlike the IsMember on --band,
    // so an unknown type gets past the parser.
    sub->add_option("-t,--type", options->type,
                    "Sample type of SigMF and raw outputs: cf32 (default; .cs16 and .cs8 names choose theirs), "
                    "cs16 (SigMF ci16_le: exact for band B, half the bytes) or cs8 (SigMF ci8: the top 8 bits, a "
                    "quarter of the bytes)")
        ->type_name("{cf32,cs16,cs8}");
    sub->add_flag("--force", options->force, "Replace output files that exist (without it they are refused)");
    // The pointer is kept so that the hidden opposite flag below can exclude this one; giving both
    // is a usage error.
    CLI::Option* keep = sub->add_flag(
        "--keep-marker-samples", options->keepMarkers,
        "Write the stream's marker samples (full scale: they read as clipping) and annotate them in SigMF as not "
        "signal; by default they are left out of every output and SigMF records the gap");
    // What the default now does, still accepted from older scripts; left out
    // of the help (and so of the completion).
    sub->add_flag("--no-marker-samples", options->leaveOutMarkers, "Leave the marker samples out: the default")
        ->excludes(keep)
        ->group("");
    sub->add_option("--queue", options->queue,
                    "Blocks that may wait for the writer, at least 1 (default 512; 64 lossless)");
    // Besides making the plug-in wait, this lowers the default queue depth in runCapture from 512
    // blocks to 64; an explicit --queue overrides either.
    sub->add_flag("--lossless", options->lossless,
                  "Make the plug-in wait when the writer falls behind instead of dropping blocks (for receivers "
                  "paced by the reader, such as the simulated one)");
    sub->add_flag("--allow-drops", options->allowDrops,
                  "Exit 0 even when blocks were dropped (they are still counted, and recorded in SigMF)");
    // capture_default_str reads the field as it stands at registration, so the help shows the
    // initial value in CaptureOptions and follows it when it changes.
    sub->add_option("--stall-timeout", options->stallSeconds,
                    "Give up when no block arrives for this many seconds (positive)")
        ->capture_default_str();
    sub->add_flag("-q,--quiet", options->quiet, "No progress line");
    sub->footer(
        "Without -n, --blocks or -d the capture runs until Ctrl-C (SIGINT) or SIGTERM, which stop the stream,\n"
        "close the receiver and leave complete files. Progress goes to standard error once a second.\n"
        "A write error ends only that output; the others are completed. Dropped blocks end with exit code 9\n"
        "unless --allow-drops is given.");
    // Only stores the command in run, to be called after parsing. The stored function holds its
    // own share of the options but refers to global, which must still exist when it runs.
    sub->callback([&global, &run, options] { run = [&global, options] { return runCapture(global, *options); }; });
}

}  // namespace vqrhost
