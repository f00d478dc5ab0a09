// SPDX-License-Identifier: MIT
// vqrhost spectrum: a PNG of a capture's averaged power spectrum with its
// waterfall beneath, the strongest peaks marked on it and listed on
// standard output. By default the picture spans the LO and the peaks.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <optional>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "host/commands.h"

#if VQRHOST_SPECTRUM
#include "extio_client/paths.h"
#include "host/capture_reader.h"
#include "host/spectrum.h"
#include "host/output_file.h"
#include "host/spectrum_picture.h"
#include "host/spectrum_table.h"
#include "host/units.h"
#endif

namespace vqrhost {
using namespace extio_client;

namespace {

// The options are checked first, then the capture is opened, its sample rate and centre are
// overridden or filled in, and one spectrum of the whole band is computed. Peaks, tables and the
// printed report all come from that spectrum, while the picture is drawn from a copy that may be
// cropped. Rate, centre, span and format stay as text here until runSpectrum parses them, so that
// a refusal can quote what was typed. In a build without VQRHOST_SPECTRUM the same options are
// registered, but running the command only throws EXIT_UNAVAILABLE.
struct SpectrumOptions {
    std::string input;
    std::string output;
    std::string format;
    std::string rate;
    std::string centre;
    std::size_t fftSize = 4096;
    int width = 1024;
    int height = 320;
    std::size_t peaks = 3;
    std::string span;
    std::optional<double> dbMin, dbMax;
    std::string csv, json;  // the averaged spectrum as numbers, "-" for standard output
};

#if VQRHOST_SPECTRUM

[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost spectrum --help' for the options");
}

// Removes at most one known ending, compared case by case: band.sigmf-meta gives band.png, but
// band.WAV gives band.WAV.png. The directory is kept, so the picture lands beside the capture.
std::string defaultOutput(const std::string& input) {
    std::string base = input;
    for (const char* ext :
         {".sigmf-meta", ".sigmf-data", ".sigmf", ".wav", ".rf64", ".cf32", ".cs16", ".cs8", ".raw", ".iq"}) {
        std::string e = ext;
        // Strictly longer, so a name that is nothing but an ending keeps it (.wav gives .wav.png).
        // The test also keeps the unsigned subtraction after it from wrapping.
        if (base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0) {
            base.resize(base.size() - e.size());
            break;
        }
    }
    return base + ".png";
}

// %g keeps six significant digits, so this is for messages, not for values to be read back: 96000
// stays 96000, 2500000 becomes 2.5e+06.
std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string dbText(double db) { return numberText(db) + " dBFS"; }

// The level scale, when given: within what the picture draws, and the
// bottom below the top.
void checkLevelScale(const SpectrumOptions& o) {
    const std::string range = " from " + dbText(-PICTURE_LEVEL_LIMIT_DB) + " to " + dbText(PICTURE_LEVEL_LIMIT_DB);
    // A comparison with NaN is false and infinity lies beyond the limit, so this one test refuses
    // both of them along with levels that are too far out.
    auto drawable = [](double db) { return std::fabs(db) <= PICTURE_LEVEL_LIMIT_DB; };
    if (o.dbMin && !drawable(*o.dbMin)) badArgument("--db-min must be a finite number of dBFS" + range);
    if (o.dbMax && !drawable(*o.dbMax)) badArgument("--db-max must be a finite number of dBFS" + range);
    // Equal ends are refused too, since they would leave a scale of no height. When only one end
    // is given there is nothing to compare, and the other stays unset for the picture to choose.
    if (o.dbMin && o.dbMax && !(*o.dbMin < *o.dbMax)) {
        badArgument("--db-min (" + dbText(*o.dbMin) + ") must be below --db-max (" + dbText(*o.dbMax) + ")");
    }
}

// What the frequency axes can draw; NaN is neither.
bool drawableRate(double rate) { return rate >= PICTURE_MIN_SAMPLE_RATE && rate <= PICTURE_MAX_HZ; }
bool drawableCentre(double hz) { return hz >= 0 && hz <= PICTURE_MAX_HZ; }
// Worded to follow "is", so that the same text serves the message about an option and the one
// about the file's own value.
std::string rateRange() {
    return "not from " + numberText(PICTURE_MIN_SAMPLE_RATE) + " to " + numberText(PICTURE_MAX_HZ) +
           " S/s, the rates the picture can draw";
}
std::string centreRange() {
    return "not from 0 to " + numberText(PICTURE_MAX_HZ) + " Hz, the frequencies the picture can draw";
}

// The averaged spectrum as CSV and JSON, where asked for. A pipe whose
// reader has gone has taken what it wanted.
void writeTables(const Spectrum& s, const SpectrumOptions& o) {
    // Pairs each path with the function that makes its text. The paths are references into o,
    // which must outlive the array.
    const std::pair<const std::string&, std::string (*)(const Spectrum&)> tables[] = {{o.csv, &spectrumCsv},
                                                                                     {o.json, &spectrumJson}};
    for (const auto& [path, text] : tables) {
        if (path.empty()) continue;
        try {
            OutputFile out(path);
            const std::string body = text(s);
            out.write(body.data(), body.size());
            // Closing stands inside the try, so a ReaderGone raised here is absorbed as well. Any
            // other exception leaves the loop, and a table still to come is not written.
            out.close();
        } catch (const ReaderGone&) {
        }
    }
}

// Expects the uncropped spectrum: the peaks listed may lie outside the span that the picture
// shows.
void printReport(std::FILE* out, const std::string& picture, const Spectrum& s, const std::vector<Peak>& peaks,
                 std::uint64_t notNumbers) {
    std::fprintf(out, "picture: %s\n", picture.c_str());
    std::fprintf(out, "frames: %llu FFTs of %zu samples, %.1f Hz per bin\n", static_cast<unsigned long long>(s.frames),
                 s.fftSize, s.binHz());
    if (notNumbers > 0) {
        std::fprintf(out, "not numbers: %llu samples (NaN or infinite: the capture is damaged), drawn as 0\n",
                     static_cast<unsigned long long>(notNumbers));
    }
    // The median stands for the noise floor because a few strong signals hardly move it, whereas
    // they would raise a mean.
    std::fprintf(out, "noise floor: %.1f dBFS\n", static_cast<double>(medianDb(s.averageDb)));
    int i = 0;
    for (const Peak& p : peaks) {
        // Offsets are relative to the LO: with a centre of 7100000 Hz, an offset of -25000 Hz is
        // listed with 7075000 Hz in brackets.
        std::fprintf(out, "peak %d: %s Hz (%.0f Hz) %.1f dBFS\n", ++i, signedHzText(p.offsetHz).c_str(),
                     s.centreHz + p.offsetHz, static_cast<double>(p.levelDb));
    }
    std::fflush(out);
}

// The picture is written first, then the tables, then the report, so a picture that cannot be
// written ends the command before any result is printed.
int runSpectrum(const SpectrumOptions& o) {
    if (o.input == "-") badArgument("the spectrum reads a file, not standard input");
    checkLevelScale(o);
    // Two tables on one stream would run together and neither could be parsed. One on standard
    // output and the other in a file is allowed.
    if (o.csv == "-" && o.json == "-") badArgument("only one of --csv and --json can go to standard output");
    // Left empty without --format, so that inspectCapture settles the format itself.
    std::optional<FileFormat> forced;
    if (!o.format.empty()) {
        forced = parseFormat(o.format);
        if (!forced) badArgument("format '" + o.format + "' is not wav, sigmf or raw");
    }
    // The limits themselves are allowed. One height serves the spectrum plot, the waterfall plot
    // and the number of waterfall rows, so it is checked before any computing.
    if (o.width < PICTURE_MIN_WIDTH || o.width > PICTURE_MAX_WIDTH || o.height < PICTURE_MIN_HEIGHT ||
        o.height > PICTURE_MAX_HEIGHT) {
        badArgument("picture size out of range (width " + std::to_string(PICTURE_MIN_WIDTH) + ".." +
                    std::to_string(PICTURE_MAX_WIDTH) + ", height " + std::to_string(PICTURE_MIN_HEIGHT) + ".." +
                    std::to_string(PICTURE_MAX_HEIGHT) + ")");
    }
    CaptureSource source = inspectCapture(o.input, forced);
    // The option wins, and the file's own rate is then not checked, so a capture that records an
    // unusable rate can still be drawn with -s. A bad option is a usage error, a bad recorded
    // value a fault of the capture.
    if (!o.rate.empty()) {
        auto r = parseScaled(o.rate);
        if (!r || *r <= 0) badArgument("sample rate '" + o.rate + "' is not a positive number");
        if (!drawableRate(*r)) badArgument("sample rate '" + o.rate + "' is " + rateRange());
        source.sampleRate = *r;
    } else if (source.sampleRate && !drawableRate(*source.sampleRate)) {
        unreadableCapture(o.input, "its sample rate, " + numberText(*source.sampleRate) + " S/s, is " + rateRange());
    }
    // Same precedence as for the rate. No separate sign test is needed, because drawableCentre
    // refuses negative values and lets 0 through.
    if (!o.centre.empty()) {
        auto f = parseScaled(o.centre);
        if (!f) badArgument("centre frequency '" + o.centre + "' is not a number of Hz");
        if (!drawableCentre(*f)) badArgument("centre frequency '" + o.centre + "' is " + centreRange());
        source.centreHz = *f;
    } else if (source.centreHz && !drawableCentre(*source.centreHz)) {
        unreadableCapture(o.input, "its centre frequency, " + numberText(*source.centreHz) + " Hz, is " + centreRange());
    }
    // These two checks come after the overrides, so that -s and -f can supply what the file lacks.
    // The dereferences of both optionals further down rely on them.
    if (!source.sampleRate) badArgument("'" + o.input + "' does not record its sample rate: give -s RATE");
    if (!source.centreHz) badArgument("'" + o.input + "' does not record its centre frequency: give -f HZ");

    SampleReader reader(source);
    SpectrumSettings settings;
    settings.fftSize = o.fftSize;
    settings.waterfallRows = static_cast<std::size_t>(o.height);
    // Samples are pulled from the reader during this call, so its count of values that are not
    // numbers is asked for only afterwards, in the report.
    Spectrum s = computeSpectrum([&](std::complex<float>* out, std::size_t n) { return reader.read(out, n); },
                                 source.samples, *source.sampleRate, *source.centreHz, settings);

    // Sought before any cropping, so --span does not change which peaks are found.
    const std::vector<Peak> peaks = findPeaks(s, o.peaks);
    // A copy, because the tables and the report still need the whole band.
    Spectrum shown = s;
    if (o.span == "full") {
        // the whole band
    } else if (!o.span.empty()) {
        auto span = parseScaled(o.span);
        if (!span || *span <= 0) badArgument("span '" + o.span + "' is not a positive number of Hz or 'full'");
        shown = cropSpectrum(s, *span);
    } else {
        // The default view follows from the peaks, so --peaks changes the width drawn as well as
        // the list.
        const auto [low, high] = viewAroundPeaks(s, peaks);
        shown = cropSpectrumTo(s, low, high);
    }

    PictureSettings picture;
    picture.plotWidth = o.width;
    picture.spectrumHeight = o.height;
    picture.waterfallHeight = o.height;
    picture.dbMin = o.dbMin;
    picture.dbMax = o.dbMax;
    picture.peaks = peaks;
    picture.title = pathFromUtf8(o.input).filename().string() + ": LO " + megahertzText(*source.centreHz, 6) +
                    " MHz, " + std::to_string(static_cast<long long>(*source.sampleRate)) + " S/s";
    std::string output = o.output.empty() ? defaultOutput(o.input) : o.output;
    renderSpectrumPicture(shown, picture).writePng(output);
    // Takes s, not shown: the tables cover the whole band whatever the span.
    writeTables(s, o);
    // Standard output may carry a table; the report then goes beside it.
    printReport(o.csv == "-" || o.json == "-" ? stderr : stdout, output, s, peaks, reader.notNumbers());
    return EXIT_OK;
}

#else

// Same signature as the real one, so that the callback in addSpectrumCommand serves both builds.
int runSpectrum(const SpectrumOptions&) {
    throw HostError(EXIT_UNAVAILABLE, "the spectrum command is not part of this build (built without FFTW, cairo and libsndfile)",
                    "run it with the native Linux build of vqrhost");
}

#endif

}  // namespace

void addSpectrumCommand(CLI::App& app, Runner& run) {
    // Shared, because the parser writes into these fields after this function has returned. The
    // callback's copy of the pointer keeps them alive until then.
    auto o = std::make_shared<SpectrumOptions>();
#if VQRHOST_SPECTRUM
    const char* description = "Draw a capture's averaged power spectrum and waterfall as a PNG";
#else
    const char* description = "Not available in this build (needs FFTW, cairo and libsndfile): draw a capture's spectrum";
#endif
    CLI::App* sub = app.add_subcommand("spectrum", description);
    sub->add_option("input", o->input,
                    "Capture: .wav, .sigmf-meta (or .sigmf-data, .sigmf), or raw .cf32, .cs16 or .cs8")
        ->required();
    sub->add_option("-o,--output", o->output, "PNG to write (default: the input's name with .png)");
    sub->add_option("--format", o->format, "Read the input as wav, sigmf or raw whatever its name")
        ->type_name("{wav,sigmf,raw}");
    sub->add_option("-s,--sample-rate", o->rate, "Sample rate in S/s (needed for raw cf32; overrides the file's)");
    sub->add_option("-f,--frequency", o->centre, "Centre frequency in Hz (needed for raw cf32; overrides the file's)");
    // capture_default_str puts the field's present value into the help, so a default is changed in
    // SpectrumOptions alone.
    sub->add_option("--fft-size", o->fftSize, "Samples per FFT frame")->capture_default_str();
    sub->add_option("--width", o->width, "Plot width in pixels")->capture_default_str();
    sub->add_option("--height", o->height, "Height of each plot in pixels (and most waterfall rows)")
        ->capture_default_str();
    sub->add_option("--peaks", o->peaks, "Strongest peaks to list")->capture_default_str();
    sub->add_option("--span", o->span, "Draw this width around the LO, in Hz (e.g. 400k), or 'full' for the "
                                       "whole band (default: the LO and the peaks); peaks are sought across the "
                                       "whole band");
    sub->add_option("--db-min", o->dbMin, "Bottom of the level scale, dBFS (default: below the noise floor)");
    sub->add_option("--db-max", o->dbMax, "Top of the level scale, dBFS (default: above the strongest bin)");
    sub->add_option("--csv", o->csv,
                    "Also write the averaged spectrum of the whole band as CSV (frequency_hz,dbfs, one row per bin) "
                    "to this file; '-' is standard output, and the report then goes to standard error");
    sub->add_option("--json", o->json,
                    "Also write the averaged spectrum as JSON (frequencyHz and dbfs arrays, with the capture's "
                    "figures); '-' is standard output");
#if VQRHOST_SPECTRUM
    sub->footer("Levels are dBFS: a complex tone of amplitude 1.0 reads 0 dBFS, wherever it falls between bins.\n"
                "The frequency axis is in MHz below each plot, with the offset from the LO above the spectrum.");
#else
    sub->footer("This build of vqrhost has no FFTW, cairo and libsndfile; use the native Linux build for pictures.");
#endif
    // Parsing only stores the work in run, and the caller starts it later. The inner function
    // holds its own share of the options.
    sub->callback([&run, o] { run = [o] { return runSpectrum(*o); }; });
}

}  // namespace vqrhost
