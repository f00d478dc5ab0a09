// vqrhost spectrum: a PNG of a capture's averaged power spectrum with its
// waterfall beneath, and the strongest peaks on standard output.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/host_error.h"

#if VQRHOST_SPECTRUM
#include "host/capture_reader.h"
#include "host/png_writer.h"
#include "host/spectrum.h"
#include "host/spectrum_picture.h"
#include "host/units.h"
#endif

namespace vqrhost {

namespace {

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
};

#if VQRHOST_SPECTRUM

[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost spectrum --help' for the options");
}

std::string defaultOutput(const std::string& input) {
    std::string base = input;
    for (const char* ext : {".sigmf-meta", ".sigmf-data", ".sigmf", ".wav", ".rf64", ".cf32", ".raw", ".iq"}) {
        std::string e = ext;
        if (base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0) {
            base.resize(base.size() - e.size());
            break;
        }
    }
    return base + ".png";
}

int runSpectrum(const SpectrumOptions& o) {
    if (o.input == "-") badArgument("the spectrum reads a file, not standard input");
    std::optional<FileFormat> forced;
    if (!o.format.empty()) {
        forced = parseFormat(o.format);
        if (!forced) badArgument("format '" + o.format + "' is not wav, sigmf or cf32");
    }
    if (o.width < 64 || o.width > 8192 || o.height < 32 || o.height > 8192) {
        badArgument("picture size out of range (width 64..8192, height 32..8192)");
    }
    CaptureSource source = inspectCapture(o.input, forced);
    if (!o.rate.empty()) {
        auto r = parseScaled(o.rate);
        if (!r || *r <= 0) badArgument("sample rate '" + o.rate + "' is not a positive number");
        source.sampleRate = *r;
    }
    if (!o.centre.empty()) {
        auto f = parseScaled(o.centre);
        if (!f) badArgument("centre frequency '" + o.centre + "' is not a number of Hz");
        source.centreHz = *f;
    }
    if (!source.sampleRate) badArgument("'" + o.input + "' does not record its sample rate: give -s RATE");
    if (!source.centreHz) badArgument("'" + o.input + "' does not record its centre frequency: give -f HZ");

    SampleReader reader(source);
    SpectrumSettings settings;
    settings.fftSize = o.fftSize;
    settings.waterfallRows = static_cast<std::size_t>(o.height);
    Spectrum s = computeSpectrum([&](std::complex<float>* out, std::size_t n) { return reader.read(out, n); },
                                 source.samples, *source.sampleRate, *source.centreHz, settings);

    Spectrum shown = s;
    if (!o.span.empty()) {
        auto span = parseScaled(o.span);
        if (!span || *span <= 0) badArgument("span '" + o.span + "' is not a positive number of Hz");
        shown = cropSpectrum(s, *span);
    }

    PictureSettings picture;
    picture.plotWidth = o.width;
    picture.spectrumHeight = o.height;
    picture.waterfallHeight = o.height;
    picture.dbMin = o.dbMin;
    picture.dbMax = o.dbMax;
    picture.title = "centre " + std::to_string(static_cast<long long>(*source.centreHz)) + " Hz, " +
                    std::to_string(static_cast<long long>(*source.sampleRate)) + " S/s";
    std::string output = o.output.empty() ? defaultOutput(o.input) : o.output;
    writePng(output, renderSpectrumPicture(shown, picture));

    std::printf("picture: %s\n", output.c_str());
    std::printf("frames: %llu FFTs of %zu samples, %.1f Hz per bin\n", static_cast<unsigned long long>(s.frames), s.fftSize,
                s.binHz());
    std::printf("noise floor: %.1f dBFS\n", static_cast<double>(medianDb(s.averageDb)));
    int i = 0;
    for (const Peak& p : findPeaks(s, o.peaks)) {
        std::printf("peak %d: %+.0f Hz (%.0f Hz) %.1f dBFS\n", ++i, p.offsetHz, s.centreHz + p.offsetHz,
                    static_cast<double>(p.levelDb));
    }
    return EXIT_OK;
}

#else

int runSpectrum(const SpectrumOptions&) {
    throw HostError(EXIT_UNAVAILABLE, "the spectrum command is not part of this build (built without FFTW and libpng)",
                    "run it with the native Linux build of vqrhost");
}

#endif

}  // namespace

void addSpectrumCommand(CLI::App& app, Runner& run) {
    auto o = std::make_shared<SpectrumOptions>();
#if VQRHOST_SPECTRUM
    const char* description = "Draw a capture's averaged power spectrum and waterfall as a PNG";
#else
    const char* description = "Not available in this build (needs FFTW and libpng): draw a capture's spectrum";
#endif
    CLI::App* sub = app.add_subcommand("spectrum", description);
    sub->add_option("input", o->input, "Capture: .wav, .sigmf-meta (or .sigmf-data, .sigmf), or raw .cf32")->required();
    sub->add_option("-o,--output", o->output, "PNG to write (default: the input's name with .png)");
    sub->add_option("--format", o->format, "Read the input as wav, sigmf or cf32 whatever its name");
    sub->add_option("-s,--sample-rate", o->rate, "Sample rate in S/s (needed for raw cf32; overrides the file's)");
    sub->add_option("-f,--frequency", o->centre, "Centre frequency in Hz (needed for raw cf32; overrides the file's)");
    sub->add_option("--fft-size", o->fftSize, "Samples per FFT frame")->capture_default_str();
    sub->add_option("--width", o->width, "Plot width in pixels")->capture_default_str();
    sub->add_option("--height", o->height, "Height of each plot in pixels (and most waterfall rows)")
        ->capture_default_str();
    sub->add_option("--peaks", o->peaks, "Strongest peaks to list")->capture_default_str();
    sub->add_option("--span", o->span, "Draw only this width around the centre, in Hz (e.g. 400k); peaks are "
                                       "still sought across the whole band");
    sub->add_option("--db-min", o->dbMin, "Bottom of the level scale, dBFS (default: below the noise floor)");
    sub->add_option("--db-max", o->dbMax, "Top of the level scale, dBFS (default: above the strongest bin)");
#if VQRHOST_SPECTRUM
    sub->footer("Levels are dBFS: a complex tone of amplitude 1.0 reads 0 dBFS. Frequencies are offsets from the centre.");
#else
    sub->footer("This build of vqrhost has no FFTW and libpng; use the native Linux build for pictures.");
#endif
    sub->callback([&run, o] { run = [o] { return runSpectrum(*o); }; });
}

}  // namespace vqrhost
