// SPDX-License-Identifier: MIT
#include "sim/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/byte_order.h"
#include "core/protocol.h"

namespace vqr::sim::detail {

namespace {

constexpr double SIM_PI = 3.14159265358979323846;
// The NCO and decimation run from the sampling clock: 640 clocks per band A
// sample, 20 per band B sample.
constexpr double SIM_DECIMATION_A = double(NOMINAL_CLOCK_HZ) / BAND_A_SAMPLE_RATE;
constexpr double SIM_DECIMATION_B = double(NOMINAL_CLOCK_HZ) / BAND_B_SAMPLE_RATE;
// Samples generated per run; even, so band B groups stay whole.
constexpr std::size_t SIM_RUN_SAMPLES = 1024;
constexpr std::size_t SIM_GAUSSIAN_TABLE = 65'536;

std::uint64_t splitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**: fast, and good enough for noise.
std::uint64_t nextRandom(std::uint64_t s[4]) {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Rounds to nearest (halves away from zero) and clips at full scale; plain
// arithmetic, since a library rounding call per value would dominate.
std::int32_t quantise32(double x) {
    const double v = std::clamp(x * 2147483647.0, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(v >= 0.0 ? std::min(v + 0.5, 2147483647.0) : v - 0.5);
}

std::int16_t quantise16(double x) {
    const double v = std::clamp(x * 32767.0, -32768.0, 32767.0);
    return static_cast<std::int16_t>(v >= 0.0 ? std::min(v + 0.5, 32767.0) : v - 0.5);
}

// A scene sample that happens to form a marker group would split the
// stream for the decoder; nudge it by one least significant step.
void avoidMarker(std::uint8_t* group) {
    if (std::memcmp(group, MARKER_GROUP, 8) == 0) group[0] ^= 0x01;
}

}  // namespace

void Scene::configure(const SignalConfig& signal) {
    tones.clear();
    for (const Carrier& c : signal.carriers) {
        Tone t;
        t.rfHz = c.frequencyHz;
        t.amplitude = std::pow(10.0, c.levelDbfs / 20.0);
        tones.push_back(t);
    }
    trueClock = NOMINAL_CLOCK_HZ * (1.0 + signal.clockPpm * 1e-6);
    noiseSigma = signal.noiseDbfs <= -200.0 ? 0.0 : std::pow(10.0, signal.noiseDbfs / 20.0) / std::sqrt(2.0);

    std::uint64_t seed = signal.seed;
    for (auto& word : randomState) word = splitMix(seed);
    gaussianTable.resize(SIM_GAUSSIAN_TABLE);
    std::mt19937_64 engine(signal.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& g : gaussianTable) g = normal(engine);
    noiseBitsLeft = 0;
    updateRotators();
}

void Scene::setTuning(std::uint32_t tuningWord) {
    ncoWord = tuningWord;
    updateRotators();
}

void Scene::setBand(bool bandA) {
    inBandA = bandA;
    updateRotators();
}

double Scene::basebandFrequency(double rfHz) const {
    // The NCO's frequency in true Hz; a word above half the range is a
    // negative frequency, and the difference folds into one clock period.
    const double lo = static_cast<double>(ncoWord) / 4294967296.0 * trueClock;
    double f = std::fmod(rfHz - lo, trueClock);
    if (f >= trueClock / 2) f -= trueClock;
    if (f < -trueClock / 2) f += trueClock;
    return f;
}

void Scene::updateRotators() {
    const double decimation = inBandA ? SIM_DECIMATION_A : SIM_DECIMATION_B;
    const double sampleRate = trueClock / decimation;
    for (Tone& t : tones) {
        const double f = basebandFrequency(t.rfHz);
        // The decimation filter passes only the band; the rest is gone.
        t.inBand = std::abs(f) < sampleRate / 2;
        const double w = 2.0 * SIM_PI * f / sampleRate;
        t.stepRe = std::cos(w);
        t.stepIm = std::sin(w);
        t.step4Re = std::cos(4.0 * w);
        t.step4Im = std::sin(4.0 * w);
    }
}

float Scene::noise() {
    if (noiseBitsLeft == 0) {
        noiseBits = nextRandom(randomState);
        noiseBitsLeft = 4;
    }
    const float g = gaussianTable[noiseBits & 0xFFFF];
    noiseBits >>= 16;
    --noiseBitsLeft;
    return g;
}

void Scene::addTone(Tone& t, double* re, double* im, std::size_t n) {
    // Four phasors a sample apart, each stepped by four samples: four
    // independent recurrences instead of one long dependency chain.
    double pr[4], pi[4];
    pr[0] = t.re;
    pi[0] = t.im;
    for (int j = 1; j < 4; ++j) {
        pr[j] = pr[j - 1] * t.stepRe - pi[j - 1] * t.stepIm;
        pi[j] = pr[j - 1] * t.stepIm + pi[j - 1] * t.stepRe;
    }
    const double a = t.amplitude;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (int j = 0; j < 4; ++j) {
            re[k + j] += a * pr[j];
            im[k + j] += a * pi[j];
            const double r = pr[j] * t.step4Re - pi[j] * t.step4Im;
            pi[j] = pr[j] * t.step4Im + pi[j] * t.step4Re;
            pr[j] = r;
        }
    }
    double cr = pr[0], ci = pi[0];
    for (; k < n; ++k) {
        re[k] += a * cr;
        im[k] += a * ci;
        const double r = cr * t.stepRe - ci * t.stepIm;
        ci = cr * t.stepIm + ci * t.stepRe;
        cr = r;
    }
    // Rounding makes the magnitude drift; one Newton step per run holds it at 1.
    const double g = 1.5 - 0.5 * (cr * cr + ci * ci);
    t.re = cr * g;
    t.im = ci * g;
}

void Scene::writeGroups(std::uint8_t* out, std::size_t groups) {
    const std::size_t perGroup = inBandA ? 1 : 2;
    std::size_t remaining = groups * perGroup;
    double re[SIM_RUN_SAMPLES], im[SIM_RUN_SAMPLES];
    while (remaining > 0) {
        const std::size_t n = std::min(SIM_RUN_SAMPLES, remaining);
        for (std::size_t k = 0; k < n; ++k) {
            re[k] = noiseSigma > 0.0 ? noiseSigma * noise() : 0.0;
            im[k] = noiseSigma > 0.0 ? noiseSigma * noise() : 0.0;
        }
        for (Tone& t : tones)
            if (t.inBand) addTone(t, re, im, n);
        for (std::size_t k = 0; k < n; k += perGroup, out += 8) {
            if (inBandA) {
                storeLittleEndian32(static_cast<std::uint32_t>(quantise32(re[k])), out);
                storeLittleEndian32(static_cast<std::uint32_t>(quantise32(im[k])), out + 4);
            } else {
                storeLittleEndian16(static_cast<std::uint16_t>(quantise16(re[k])), out);
                storeLittleEndian16(static_cast<std::uint16_t>(quantise16(im[k])), out + 2);
                storeLittleEndian16(static_cast<std::uint16_t>(quantise16(re[k + 1])), out + 4);
                storeLittleEndian16(static_cast<std::uint16_t>(quantise16(im[k + 1])), out + 6);
            }
            avoidMarker(out);
        }
        remaining -= n;
    }
}

}  // namespace vqr::sim::detail
