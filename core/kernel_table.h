// SPDX-License-Identifier: MIT
// The kernels, and the table of interchangeable kernels behind one set of
// inner loops (the decoder's conversion, the decimator's stages): one row
// per kernel, in the order of the enumerators, slowest first, each
// pointing at its loops. The kernel in use is the fastest available one,
// resolved at first use and kept; tests and benchmarks choose another.
// Any thread: a choice made on one takes effect at the next call on the
// others. `Runs` is the kernel's record of function pointers, with
// `bool (*available)()` among them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vqr {

// Their own namespace, so that a table's functions of a Kernel are found
// by their namespace alone, not by the argument's.
namespace kernels {

// Named after the instructions that they use, slowest first. Every table
// has a row for each; KERNEL_GENERIC is the plain loop that every target
// has, and every other kernel gives its results bit for bit, which the
// tests hold it to.
enum Kernel : std::uint8_t {
    KERNEL_GENERIC,  // any processor
    KERNEL_SSE2,     // the x86-64 baseline, 128-bit
    KERNEL_AVX2,     // 256-bit, where the processor and the system allow it
    KERNEL_AVX512,   // 512-bit (AVX-512F), likewise
    KERNEL_COUNT,    // not a kernel: the number of them
};

// Every kernel, in the enumerators' order.
inline constexpr auto KERNELS = [] {
    std::array<Kernel, KERNEL_COUNT> all{};
    for (int k = 0; k < KERNEL_COUNT; ++k) all[std::size_t(k)] = static_cast<Kernel>(k);
    return all;
}();

// "generic", "sse2", "avx2", "avx512"; nullptr for any other value.
constexpr const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case KERNEL_GENERIC: return "generic";
        case KERNEL_SSE2: return "sse2";
        case KERNEL_AVX2: return "avx2";
        case KERNEL_AVX512: return "avx512";
        case KERNEL_COUNT: break;
    }
    return nullptr;
}

}  // namespace kernels

using kernels::Kernel;
using kernels::KERNEL_AVX2;
using kernels::KERNEL_AVX512;
using kernels::KERNEL_COUNT;
using kernels::KERNEL_GENERIC;
using kernels::KERNEL_SSE2;
using kernels::kernelName;
using kernels::KERNELS;

template <typename Runs>
class KernelTable {
public:
    static constexpr std::size_t Count = KERNEL_COUNT;

    struct Row {
        Kernel kernel;
        const Runs* runs;
    };

    using Rows = std::array<Row, Count>;

    // Whether row k names enumerator k, which the lookups rely on: for a
    // static_assert beside the rows.
    static constexpr bool followsTheEnumerators(const Rows& rows) {
        for (std::size_t k = 0; k < Count; ++k) {
            if (static_cast<std::size_t>(rows[k].kernel) != k) return false;
        }
        return true;
    }

    explicit constexpr KernelTable(const Rows& rows) : rows_(rows) {}

    // Whether this build and this processor can run `kernel`.
    bool available(Kernel kernel) const {
        const Row* row = rowOf(kernel);
        return row != nullptr && row->runs->available();
    }

    Kernel chosen() const { return rowInUse()->kernel; }

    // An unavailable kernel is refused and the choice stays.
    bool choose(Kernel kernel) {
        if (!available(kernel)) return false;
        inUse_.store(rowOf(kernel), std::memory_order_relaxed);
        return true;
    }

    const Runs& runsInUse() const { return *rowInUse()->runs; }

private:
    const Row* rowOf(Kernel kernel) const {
        const auto k = static_cast<std::size_t>(kernel);
        return k < Count ? &rows_[k] : nullptr;
    }

    // The last available row (the first is always available); racing
    // first uses resolve the same row.
    const Row* rowInUse() const {
        const Row* row = inUse_.load(std::memory_order_relaxed);
        if (row != nullptr) return row;
        row = &rows_[0];
        for (const Row& r : rows_) {
            if (r.runs->available()) row = &r;
        }
        const Row* unset = nullptr;
        inUse_.compare_exchange_strong(unset, row, std::memory_order_relaxed);
        return inUse_.load(std::memory_order_relaxed);
    }

    Rows rows_;
    mutable std::atomic<const Row*> inUse_{nullptr};
};

}  // namespace vqr
