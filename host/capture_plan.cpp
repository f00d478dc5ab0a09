// SPDX-License-Identifier: MIT
#include "host/capture_plan.h"

#include <cmath>
#include <cstdio>

#include "dsp/rates.h"
#include "extio_client/band_block.h"
#include "extio_client/block_queue.h"
#include "extio_client/exit_codes.h"
#include "extio_client/frequency_correction.h"
#include "extio_client/host_error.h"
#include "extio_client/offered_rates.h"
#include "host/hex.h"
#include "host/units.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// flags, spare, target (3 bytes), data length
constexpr std::size_t BAND_BLOCK_HEADER = 6;

// Turns the options of a capture, most of them still text, into a checked plan, and stops at the
// first one that is wrong. The order in planCapture matters: the rate comes before the band block
// because it may choose the band, and the block before the limits because a duration is tested at
// the rate of the block's band. The outputs come last, so the disk is looked at only once the
// other options hold. loAsked and sampleLimit read the finished plan, and durationSamples serves
// both the early check and the final limit.
[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost capture --help' for the options");
}

const char* bandName(bool bandA) { return bandA ? "A" : "B"; }

// The band and decimation that -s names by its rate. None when not given.
std::optional<vqrdsp::RateChoice> rateOf(const CaptureOptions& o) {
    if (o.sampleRate.empty()) return std::nullopt;
    const WholeNumber rate = parseWholeNumber(o.sampleRate);
    if (rate.kind == WholeNumber::Kind::Whole) {
        const auto choice = vqrdsp::rateChoice(static_cast<double>(rate.value));
        // A choice counts only when its output rate, cut to a whole number, equals the number
        // typed. Anything else falls through to the refusal, which does not return.
        if (choice && static_cast<std::uint64_t>(choice->outputRate) == rate.value) return choice;
    }
    badArgument("sample rate '" + o.sampleRate + "' is not offered: " + offeredRatesText());
}

std::vector<std::uint8_t> bandBlock(const CaptureOptions& o, const std::optional<vqrdsp::RateChoice>& rate) {
    // Both are optional so that "not given" stays apart from band B, which is false: -s alone or
    // --band alone cannot clash.
    std::optional<bool> byRate;
    if (rate) byRate = rate->bandA;
    std::optional<bool> byBand;
    if (!o.band.empty()) byBand = o.band == "A" || o.band == "a";
    if (byRate && byBand && *byRate != *byBand) {
        badArgument("-s " + o.sampleRate + " is band " + bandName(*byRate) + ", --band " + bandName(*byBand));
    }
    // With no block given, the rate's band comes first, then --band, then band B. If both were
    // given they agree by now.
    if (o.bandBlock.empty()) return defaultBandBlock(byRate.value_or(byBand.value_or(false)));
    auto bytes = parseHexBytes(o.bandBlock);
    if (!bytes) badArgument("band block '" + o.bandBlock + "' is not a list of hexadecimal bytes");
    if (bytes->size() > 255) badArgument("band block of " + std::to_string(bytes->size()) + " bytes is longer than 255");
    // Must come before blockSelectsBandA, which then gets a block with at least a whole header.
    if (auto problem = bandBlockProblem(*bytes)) badArgument("band block '" + o.bandBlock + "' " + *problem);
    // A rate asked for is the rate recorded, or nothing is.
    if (byRate && *byRate != blockSelectsBandA(*bytes)) {
        badArgument("-s " + o.sampleRate + " is band " + bandName(*byRate) + ", the band block selects band " +
                    bandName(blockSelectsBandA(*bytes)));
    }
    return *bytes;
}

const char* const UNTIL_INTERRUPTED = "leave -n, --blocks and -d out to capture until interrupted";

// A count of samples or blocks; a whole number beyond the largest is
// refused as such, with the limit.
std::uint64_t countLimit(const std::string& text, const std::string& what) {
    if (const std::optional<std::uint64_t> n = parseCount(text)) return *n;
    // Parsed a second time only to pick the message, since the text has already been turned down
    // as a count.
    const WholeNumber n = parseWholeNumber(text);
    if (n.kind == WholeNumber::Kind::TooLarge || (n.kind == WholeNumber::Kind::Whole && n.value > COUNT_MAX)) {
        badArgument(what + " '" + text + "' is above the largest, " + std::to_string(COUNT_MAX) + "; " +
                    UNTIL_INTERRUPTED);
    }
    badArgument(what + " '" + text + "' is not a positive whole number");
}

// Needs p.block to be set, because the duration check takes its rate from the band the block
// selects.
void limits(const CaptureOptions& o, CapturePlan& p) {
    int given = 0;
    if (!o.samples.empty()) {
        ++given;
        p.samples = countLimit(o.samples, "sample count");
    }
    if (!o.blocks.empty()) {
        ++given;
        p.blocks = countLimit(o.blocks, "block count");
    }
    if (o.duration) {
        ++given;
        // Written as a negation so that NaN is refused as well: NaN > 0 is false. Infinity passes
        // that test and is stopped by isfinite.
        if (!(*o.duration > 0) || !std::isfinite(*o.duration)) {
            badArgument("duration must be a positive number of seconds (leave -d out to capture until interrupted)");
        }
        p.seconds = *o.duration;
        // Refused now, at the rate of the band asked for, rather than once
        // the receiver is open.
        durationSamples(*p.seconds, blockSelectsBandA(p.block) ? vqr::BAND_A_SAMPLE_RATE : vqr::BAND_B_SAMPLE_RATE);
    }
    // Tested after the values, so a malformed number is reported before the clash.
    if (given > 1) badArgument("give only one of -n, --blocks and -d");
}

}  // namespace

std::optional<std::string> bandBlockProblem(const std::vector<std::uint8_t>& block) {
    // The size is tested first because the length field read next is the last byte of the header.
    // Each text returned starts with a verb, as bandBlock puts it after "band block '...' ".
    if (block.size() < BAND_BLOCK_HEADER) {
        return "has " + std::to_string(block.size()) + " bytes, fewer than the " + std::to_string(BAND_BLOCK_HEADER) +
               " of a block's header (flags, spare, 3 target bytes, data length)";
    }
    const std::size_t data = block[BAND_BLOCK_HEADER - 1];
    // With 2 in the length field the block needs 6 + 2 = 8 bytes: 7 are refused, while 9 pass,
    // since extra bytes are not a problem here.
    if (block.size() < BAND_BLOCK_HEADER + data) {
        return "is shorter than its data length field says (" + std::to_string(data) + " data bytes need " +
               std::to_string(BAND_BLOCK_HEADER + data) + " bytes in all, given " + std::to_string(block.size()) + ")";
    }
    return std::nullopt;
}

CapturePlan planCapture(const CaptureOptions& o) {
    CapturePlan p;
    std::string why;
    auto hz = parseFrequencyHz(o.frequency, why);
    if (!hz) badArgument(why);
    p.frequency = *hz;
    const std::optional<vqrdsp::RateChoice> rate = rateOf(o);
    p.block = bandBlock(o, rate);
    // Without -s the decimation stays 1, the full rate of the band.
    if (rate) p.decimation = rate->factor;
    limits(o, p);
    if (o.ppm) {
        if (!std::isfinite(*o.ppm) || !correctionInRange(*o.ppm)) {
            const std::string limit = std::to_string(static_cast<int>(CLOCK_ERROR_LIMIT_PPM));
            badArgument("the frequency correction must be a number of ppm from -" + limit + " to " + limit);
        }
        p.correctionPpm = *o.ppm;
    }
    if (!(o.stallSeconds > 0) || !std::isfinite(o.stallSeconds)) {
        badArgument("the stall timeout must be a positive number of seconds");
    }
    if (!o.queue.empty()) {
        const auto blocks = parseCount(o.queue);
        // Without --queue, queueBlocks stays empty, so whoever uses the plan can tell that no size
        // was asked for.
        if (!blocks) badArgument("--queue '" + o.queue + "' is not a positive number of blocks");
        p.queueBlocks = static_cast<std::size_t>(*blocks);
    }

    std::optional<FileFormat> forced;
    std::optional<SampleType> type;
    if (!o.format.empty()) {
        forced = parseFormat(o.format);
        if (!forced) badArgument("format '" + o.format + "' is not wav, sigmf or raw");
        // "cf32", "cs16" and "cs8" name raw files of that type.
        type = parseSampleType(o.format);
    }
    // Comes after --format so that it wins: --format cs16 --type cs8 gives raw output of cs8
    // samples.
    if (!o.type.empty()) {
        type = parseSampleType(o.type);
        if (!type) badArgument("sample type '" + o.type + "' is not cf32, cs16 or cs8");
    }
    p.targets = CaptureOutputs::plan(o.outputs, forced, type);
    if (!o.force) CaptureOutputs::refuseOverwrite(p.targets);
    return p;
}

std::int32_t loAsked(const CapturePlan& p) { return correctedLo(p.frequency, p.correctionPpm); }

std::optional<std::uint64_t> sampleLimit(const CapturePlan& p, std::int32_t rate) {
    // limits lets at most one of the three be set, so the order of these tests does not matter.
    // Only a duration depends on the rate.
    if (p.samples) return p.samples;
    if (p.blocks) return *p.blocks * BLOCK_SAMPLES;
    if (p.seconds) return durationSamples(*p.seconds, rate);
    return std::nullopt;
}

std::uint64_t durationSamples(double seconds, std::int32_t rate) {
    // Rounded up so that the capture is not shorter than asked: 1.5 s at 3 S/s is 4.5, so 5
    // samples.
    const double samples = std::ceil(seconds * rate);
    // This has to precede the cast below, since converting a double too large for the integer type
    // is undefined. The negated form refuses NaN too.
    if (!(samples <= static_cast<double>(COUNT_MAX))) {
        char text[160];
        std::snprintf(text, sizeof text, "duration %g s is longer than the longest capture, %llu samples (%.0f s at %d S/s)",
                      seconds, static_cast<unsigned long long>(COUNT_MAX), static_cast<double>(COUNT_MAX) / rate, rate);
        badArgument(std::string(text) + "; " + UNTIL_INTERRUPTED);
    }
    return static_cast<std::uint64_t>(samples);
}

}  // namespace vqrhost
