// SPDX-License-Identifier: MIT
// The table of interchangeable kernels behind one set of inner loops (the
// decoder's conversion, the decimator's stages): one row per kernel, in
// the order of its enumerators, slowest first, each naming the kernel and
// pointing at its loops. The kernel in use is the fastest available one,
// resolved at first use and kept; tests and benchmarks choose another.
// Any thread: a choice made on one takes effect at the next call on the
// others. `Runs` is the kernel's record of function pointers, with
// `bool (*available)()` among them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace vqr {

template <typename Kernel, typename Runs, std::size_t Count>
class KernelTable {
public:
    struct Row {
        Kernel kernel;
        const char* name;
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

    // The kernel's name; nullptr for a value that names no row.
    const char* name(Kernel kernel) const {
        const Row* row = rowOf(kernel);
        return row != nullptr ? row->name : nullptr;
    }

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
