// SPDX-License-Identifier: MIT
// Where the acquisition thread's time goes when it hands blocks to a reader
// on another CPU, and what each way of writing the hand-over buffer saves:
// a model of the SoapySDR module's free pacing without the plug-in. A
// writer thread on the first CPU the process may use "decodes" each block
// (a conversion from a 64-read ring of raw words, the size of the
// plug-in's, into a buffer of its own), then copies it into a free buffer
// of a pool and queues it; a reader on the second CPU copies each queued
// block out, as readStream does, and gives the buffer back. The peer is
// the one-copy host: the same decode and one copy into a ring of eight
// buffers that nobody reads.
//
// Each variant changes one thing: the copy's kernel, the pool's size and
// order of reuse, a prefetch for write of the next buffer, the reader
// flushing a block's lines once it is done, the reader not reading at all
// (what the hand-over costs without moving the samples), and the module's
// own queue (extio_client/block_queue.h) with and without the reader's
// copy. Each variant is measured right beside the host and the plain copy;
// the figures are its blocks per second over theirs, and the writer's time
// per block for the decode and for the hand-over (taking a buffer, the
// copy, queueing it). Every measurement makes its buffers anew, so their
// placement in memory, which moves the cross-CPU copy between about 1 and
// 3.5 µs a block here, varies from one to the next.
//
// Threads: each measurement starts its writer and reader and joins them;
// nothing is shared between measurements. x86-64 only (the variants are
// x86 instructions); elsewhere the program measures nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_placement.h"
#include "bench/statistics.h"
#include "extio_client/block_queue.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)

using Clock = std::chrono::steady_clock;
constexpr std::size_t FLOATS = 2 * 12'288;   // one block of complex float32
constexpr std::size_t LINE = 16;             // floats per cache line
constexpr std::size_t RAW_SLOTS = 64;
constexpr auto SLICE = std::chrono::milliseconds(60);

// A block's room, aligned to a cache line.
struct Room {
    Room() : floats(new (std::align_val_t(64)) float[FLOATS]()) {}
    float* data() { return floats.get(); }
    struct Free {
        void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::unique_ptr<float[], Free> floats;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using vqr::bench::pinTo;

// --- Copy kernels ---

void plainCopy(float* to, const float* from) { std::memcpy(to, from, FLOATS * sizeof(float)); }

__attribute__((target("avx2"))) void lineCopy256(float* to, const float* from) {
    for (std::size_t k = 0; k < FLOATS; k += LINE) {
        _mm256_storeu_ps(to + k, _mm256_loadu_ps(from + k));
        _mm256_storeu_ps(to + k + 8, _mm256_loadu_ps(from + k + 8));
    }
}

template <std::size_t AHEAD_LINES>
__attribute__((target("avx2,prfchw"))) void prefetchingCopy256(float* to, const float* from) {
    for (std::size_t k = 0; k < AHEAD_LINES * LINE && k < FLOATS; k += LINE) _m_prefetchw(to + k);
    for (std::size_t k = 0; k < FLOATS; k += LINE) {
        if (k + AHEAD_LINES * LINE < FLOATS) _m_prefetchw(to + k + AHEAD_LINES * LINE);
        _mm256_storeu_ps(to + k, _mm256_loadu_ps(from + k));
        _mm256_storeu_ps(to + k + 8, _mm256_loadu_ps(from + k + 8));
    }
}

// memcpy in 4 KB chunks, each chunk's lines prefetched for write two chunks ahead.
__attribute__((target("prfchw"))) void chunkedPrefetchCopy(float* to, const float* from) {
    constexpr std::size_t CHUNK = 1024;   // floats
    for (std::size_t k = 0; k < 2 * CHUNK; k += LINE) _m_prefetchw(to + k);
    for (std::size_t c = 0; c < FLOATS; c += CHUNK) {
        for (std::size_t k = c + 2 * CHUNK; k < std::min(FLOATS, c + 3 * CHUNK); k += LINE) _m_prefetchw(to + k);
        std::memcpy(to + c, from + c, std::min(CHUNK, FLOATS - c) * sizeof(float));
    }
}

// SSE2, which every x86-64 processor has: a whole line per step.
void streamingCopy(float* to, const float* from) {
    for (std::size_t k = 0; k < FLOATS; k += LINE) {
        for (std::size_t j = 0; j < LINE; j += 4) _mm_stream_ps(to + k + j, _mm_loadu_ps(from + k + j));
    }
    _mm_sfence();
}

__attribute__((target("prfchw"))) void prefetchWhole(const float* buffer) {
    for (std::size_t k = 0; k < FLOATS; k += LINE) _m_prefetchw(const_cast<float*>(buffer + k));
}

__attribute__((target("clflushopt"))) void flushLines(const float* buffer) {
    for (std::size_t k = 0; k < FLOATS; k += LINE) _mm_clflushopt(const_cast<float*>(buffer + k));
}

// Whether the processor has what a variant uses beyond SSE2 (CPUID).
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
bool hasClflushopt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 23)) != 0;
}
bool hasPrefetchW() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
}

// The plug-in's work per block: a conversion from its ring of raw reads.
struct Decoder {
    std::vector<std::int32_t> raw = std::vector<std::int32_t>(RAW_SLOTS * FLOATS);
    Room out;
    std::size_t slot = 0;
    Decoder() {
        for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::int32_t>(k * 2654435761u >> 20);
    }
    const float* next() {
        const std::int32_t* in = raw.data() + slot * FLOATS;
        slot = (slot + 1) % RAW_SLOTS;
        for (std::size_t k = 0; k < FLOATS; ++k) out.data()[k] = static_cast<float>(in[k]) * (1.0f / 2048);
        benchmark::DoNotOptimize(out.data());
        return out.data();
    }
};

// --- Variants ---

struct Variant {
    const char* name;
    void (*copy)(float*, const float*);
    std::size_t buffers = 32;       // in the pool (the module's queue: its capacity)
    bool oldestFirst = false;       // reuse the least recently read buffer first
    bool prefetchNext = false;      // take the next block's buffer early and prefetch it for write
    void (*readerDone)(const float*) = nullptr;   // on the reader, before the buffer goes back
    bool readerReads = true;        // false: the reader gives buffers back untouched (a floor)
};

// Whether this processor can run the variant.
bool usable(const Variant& v) {
    const bool avx2 = v.copy == lineCopy256 || v.copy == prefetchingCopy256<8>;
    const bool prefetchW = v.prefetchNext || v.copy == prefetchingCopy256<8> || v.copy == chunkedPrefetchCopy;
    return (!avx2 || hasAvx2()) && (!prefetchW || hasPrefetchW()) && (v.readerDone == nullptr || hasClflushopt());
}

const Variant VARIANTS[] = {
    {"queue", nullptr, 128},
    {"queue_unread", nullptr, 128, false, false, nullptr, false},
    {"plain", plainCopy},
    {"line32", lineCopy256},
    {"prefetchw256_8", prefetchingCopy256<8>},
    {"prefetchw_chunks", chunkedPrefetchCopy},
    {"streaming", streamingCopy},
    {"prefetchw_next", plainCopy, 32, false, true},
    {"oldest_first_8", plainCopy, 8, true},
    {"oldest_first_16", plainCopy, 16, true},
    {"oldest_first", plainCopy, 32, true},
    {"oldest_first_8_prefetchw_next", plainCopy, 8, true, true},
    {"oldest_first_16_prefetchw_next", plainCopy, 16, true, true},
    {"oldest_first_prefetchw_next", plainCopy, 32, true, true},
    {"oldest_first_streaming", streamingCopy, 32, true},
    {"reader_flush", plainCopy, 32, false, false, flushLines},
    {"unread_8_oldest", plainCopy, 8, true, false, nullptr, false},
};

// A single-producer single-consumer ring of buffer indices.
struct IndexRing {
    explicit IndexRing(std::size_t n) : slots(n + 1) {}
    bool put(std::size_t v) {
        const std::size_t h = head.load(std::memory_order_relaxed), next = (h + 1) % slots.size();
        if (next == tail.load(std::memory_order_acquire)) return false;
        slots[h] = v;
        head.store(next, std::memory_order_release);
        return true;
    }
    bool take(std::size_t& v) {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t == head.load(std::memory_order_acquire)) return false;
        v = slots[t];
        tail.store((t + 1) % slots.size(), std::memory_order_release);
        return true;
    }
    std::vector<std::size_t> slots;
    alignas(64) std::atomic<std::size_t> head{0};
    alignas(64) std::atomic<std::size_t> tail{0};
};

struct Figures {
    double readerBlocksPerS = 0, decodeUs = 0, copyUs = 0, writerUs = 0, dropShare = 0;
};

Figures handOver(const Variant& v, int writerCpu, int readerCpu) {
    std::vector<Room> pool(v.buffers);
    IndexRing queued(v.buffers), freed(v.buffers);
    std::atomic<bool> stop{false};
    std::uint64_t read = 0, pushed = 0, dropped = 0;
    double decoding = 0, copying = 0, total = 0;
    Clock::time_point begin, end;
    std::thread reader([&] {
        pinTo(readerCpu);
        Room out;
        std::size_t b = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!queued.take(b)) continue;
            if (v.readerReads) {
                std::memcpy(out.data(), pool[b].data(), FLOATS * sizeof(float));
                benchmark::DoNotOptimize(out.data());
            }
            if (v.readerDone) v.readerDone(pool[b].data());
            freed.put(b);
            ++read;
        }
    });
    std::thread writer([&] {
        pinTo(writerCpu);
        Decoder decoder;
        std::deque<std::size_t> own;   // free buffers, most recently freed at the back
        for (std::size_t b = 0; b < v.buffers; ++b) own.push_back(b);
        auto takeBuffer = [&](std::size_t& b) {
            std::size_t f;
            while (freed.take(f)) own.push_back(f);
            if (own.empty()) return false;
            if (v.oldestFirst) {
                b = own.front();
                own.pop_front();
            } else {
                b = own.back();
                own.pop_back();
            }
            return true;
        };
        bool haveNext = false;
        std::size_t next = 0;
        begin = Clock::now();
        end = begin + SLICE;
        for (auto t0 = begin; t0 < end;) {
            const float* block = decoder.next();
            const auto t1 = Clock::now();
            std::size_t b = 0;
            const bool have = haveNext ? (b = next, true) : takeBuffer(b);
            haveNext = false;
            if (have) {
                v.copy(pool[b].data(), block);
                queued.put(b);
                ++pushed;
                if (v.prefetchNext && takeBuffer(next)) {
                    haveNext = true;
                    prefetchWhole(pool[next].data());
                }
            } else {
                ++dropped;
            }
            const auto t2 = Clock::now();
            decoding += seconds(t1 - t0);
            copying += seconds(t2 - t1);
            total += seconds(t2 - t0);
            t0 = t2;
        }
        end = Clock::now();
    });
    writer.join();
    const double elapsed = seconds(end - begin);
    // Let the reader take what is queued, then stop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    reader.join();
    const double blocks = static_cast<double>(pushed + dropped);
    Figures f;
    f.readerBlocksPerS = static_cast<double>(read) / elapsed;
    f.decodeUs = 1e6 * decoding / blocks;
    f.copyUs = pushed ? 1e6 * copying / static_cast<double>(pushed) : 0;
    f.writerUs = 1e6 * total / blocks;
    f.dropShare = static_cast<double>(dropped) / blocks;
    return f;
}

// The same with the module's own queue: push on the writer, pop, the copy
// out and recycle on the reader, as readStream does block by block.
Figures throughQueue(int writerCpu, int readerCpu, std::size_t capacity, std::size_t lead, bool readerReads) {
    extio_client::BlockQueue queue(FLOATS / 2, capacity, false, lead);
    std::atomic<bool> stop{false};
    std::uint64_t read = 0, pushed = 0;
    double decoding = 0, pushing = 0;
    Clock::time_point begin, end;
    std::thread reader([&] {
        pinTo(readerCpu);
        Room out;
        while (!stop.load(std::memory_order_relaxed)) {
            auto block = queue.pop(std::chrono::milliseconds(10));
            if (!block) continue;
            if (readerReads) {
                std::memcpy(out.data(), block->iq(), FLOATS * sizeof(float));
                benchmark::DoNotOptimize(out.data());
            }
            queue.recycle(std::move(block));
            ++read;
        }
    });
    std::thread writer([&] {
        pinTo(writerCpu);
        Decoder decoder;
        std::vector<std::uint8_t> markers(FLOATS / 2, 0);
        begin = Clock::now();
        end = begin + SLICE;
        for (auto t0 = begin; t0 < end; ++pushed) {
            const float* block = decoder.next();
            const auto t1 = Clock::now();
            queue.push(block, markers.data(), 0);
            const auto t2 = Clock::now();
            decoding += seconds(t1 - t0);
            pushing += seconds(t2 - t1);
            t0 = t2;
        }
        end = Clock::now();
    });
    writer.join();
    const double elapsed = seconds(end - begin);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    queue.close();
    reader.join();
    Figures f;
    f.readerBlocksPerS = static_cast<double>(read) / elapsed;
    f.decodeUs = 1e6 * decoding / static_cast<double>(pushed);
    f.copyUs = 1e6 * pushing / static_cast<double>(pushed);
    f.dropShare = static_cast<double>(queue.dropped()) / static_cast<double>(pushed);
    return f;
}

// The one-copy host: the same decode, one copy into eight buffers of its own.
Figures oneCopyHost(int cpu) {
    Figures f;
    std::thread([&] {
        pinTo(cpu);
        Decoder decoder;
        std::vector<Room> ring(8);
        std::uint64_t blocks = 0;
        double decoding = 0, copying = 0;
        const auto begin = Clock::now();
        for (auto t0 = begin; t0 < begin + SLICE; ++blocks) {
            const float* block = decoder.next();
            const auto t1 = Clock::now();
            std::memcpy(ring[blocks % 8].data(), block, FLOATS * sizeof(float));
            benchmark::DoNotOptimize(ring[blocks % 8].data());
            const auto t2 = Clock::now();
            decoding += seconds(t1 - t0);
            copying += seconds(t2 - t1);
            t0 = t2;
        }
        const double elapsed = seconds(Clock::now() - begin);
        f.readerBlocksPerS = static_cast<double>(blocks) / elapsed;
        f.decodeUs = 1e6 * decoding / static_cast<double>(blocks);
        f.copyUs = 1e6 * copying / static_cast<double>(blocks);
        f.writerUs = 1e6 * elapsed / static_cast<double>(blocks);
    }).join();
    return f;
}

// The flag scan of one block's markers, in the cache: microseconds.
double flagScanMicros() {
    std::vector<std::uint8_t> flags(FLOATS / 2, 0);
    constexpr int N = 20000;
    int found = 0;
    const auto start = Clock::now();
    for (int k = 0; k < N; ++k) {
        benchmark::DoNotOptimize(flags.data());
        found += extio_client::anyFlagSet(flags.data(), flags.size());
    }
    benchmark::DoNotOptimize(found);
    return 1e6 * seconds(Clock::now() - start) / N;
}

Figures measure(std::size_t i, int writerCpu, int readerCpu) {
    const Variant& v = VARIANTS[i];
    return v.copy == nullptr ? throughQueue(writerCpu, readerCpu, v.buffers, 5, v.readerReads)
                             : handOver(v, writerCpu, readerCpu);
}

// Each variant is measured right beside the one-copy host and the plain
// copy, in an order that rotates, so that the machine's state, which moves
// the figures by half within seconds here, weighs on the three alike.
void BM_HandOverVariants(benchmark::State& st) {
    const vqr::bench::Placement where = vqr::bench::placement();
    const int writerCpu = where.writer, readerCpu = where.reader;
    constexpr std::size_t N = std::size(VARIANTS);
    constexpr std::size_t PLAIN = 2;
    std::vector<std::vector<double>> vsHost(N), vsPlain(N), decode(N), copy(N), drops(N);
    std::vector<double> hostCopy, hostDecode, plainCopyUs;
    std::size_t round = 0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!usable(VARIANTS[i])) continue;
            Figures h, p, f;
            for (std::size_t k = 0; k < 3; ++k) {
                switch ((round + i + k) % 3) {
                    case 0: h = oneCopyHost(writerCpu); break;
                    case 1: p = measure(PLAIN, writerCpu, readerCpu); break;
                    default: f = measure(i, writerCpu, readerCpu); break;
                }
            }
            hostCopy.push_back(h.copyUs);
            hostDecode.push_back(h.decodeUs);
            plainCopyUs.push_back(p.copyUs);
            vsHost[i].push_back(f.readerBlocksPerS / h.readerBlocksPerS);
            vsPlain[i].push_back(f.readerBlocksPerS / p.readerBlocksPerS);
            decode[i].push_back(f.decodeUs);
            copy[i].push_back(f.copyUs);
            drops[i].push_back(f.dropShare);
        }
        ++round;
    }
    using vqr::bench::median;
    st.counters["flag_scan_us"] = flagScanMicros();
    st.counters["host_decode_us"] = median(hostDecode);
    st.counters["host_copy_us"] = median(hostCopy);
    st.counters["plain_copy_us_all"] = median(plainCopyUs);
    for (std::size_t i = 0; i < N; ++i) {
        if (!usable(VARIANTS[i])) continue;
        const std::string n = VARIANTS[i].name;
        st.counters[n + "_vs_host"] = median(vsHost[i]);
        st.counters[n + "_vs_plain"] = median(vsPlain[i]);
        st.counters[n + "_decode_us"] = median(decode[i]);
        st.counters[n + "_copy_us"] = median(copy[i]);
        st.counters[n + "_drops"] = median(drops[i]);
    }
}

BENCHMARK(BM_HandOverVariants)->Iterations(9)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
