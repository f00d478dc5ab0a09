// SPDX-License-Identifier: MIT
// The kernel table and the choice of kernel. A row names a kernel and
// gives its loops (each kernel's own file); choosing a kernel resolves its
// row once, and every block after that is one indirect call per loop.
// Adding a kernel is its enumerator, its file and one row here.
#include "dsp/decimator_kernel.h"

#include <atomic>
#include <iterator>

#include "dsp/decimator_kernel_detail.h"

namespace vqrdsp {

namespace {

struct KernelRow {
    DecimatorKernel kernel;
    const char* name;
    const detail::KernelRuns* runs;
};

// Slowest first, as the enumerators.
constexpr KernelRow KERNEL_TABLE[] = {
    {KERNEL_GENERIC, "generic", &detail::GENERIC_RUNS},
    {KERNEL_SSE2, "sse2", &detail::SSE2_RUNS},
    {KERNEL_AVX2, "avx2", &detail::AVX2_RUNS},
    {KERNEL_AVX512, "avx512", &detail::AVX512_RUNS},
};

constexpr bool tableFollowsTheEnumerators() {
    for (int k = 0; k < KERNEL_COUNT; ++k) {
        if (KERNEL_TABLE[k].kernel != k) return false;
    }
    return std::size(KERNEL_TABLE) == KERNEL_COUNT;
}
static_assert(tableFollowsTheEnumerators(), "one row per kernel, in the enumerators' order");

const KernelRow* rowOf(DecimatorKernel kernel) {
    return kernel < KERNEL_COUNT ? &KERNEL_TABLE[kernel] : nullptr;
}

// The last available row: the table runs from slowest to fastest, and
// generic is always available.
const KernelRow* fastestRow() {
    const KernelRow* fastest = &KERNEL_TABLE[KERNEL_GENERIC];
    for (const KernelRow& row : KERNEL_TABLE) {
        if (row.runs->available()) fastest = &row;
    }
    return fastest;
}

// Chosen on first use, so that no other file's start-up sees it unset.
std::atomic<const KernelRow*>& rowInUse() {
    static std::atomic<const KernelRow*> row{fastestRow()};
    return row;
}

const detail::KernelRuns& runsInUse() { return *rowInUse().load(std::memory_order_relaxed)->runs; }

}  // namespace

const char* kernelName(DecimatorKernel kernel) {
    const KernelRow* row = rowOf(kernel);
    return row != nullptr ? row->name : nullptr;
}

bool kernelAvailable(DecimatorKernel kernel) {
    const KernelRow* row = rowOf(kernel);
    return row != nullptr && row->runs->available();
}

DecimatorKernel chosenKernel() { return rowInUse().load(std::memory_order_relaxed)->kernel; }

bool chooseKernel(DecimatorKernel kernel) {
    if (!kernelAvailable(kernel)) return false;
    rowInUse().store(rowOf(kernel), std::memory_order_relaxed);
    return true;
}

void halfbandRun(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                 std::size_t outputs, float* out) {
    runsInUse().halfband(odd, even, taps, tapCount, outputs, out);
}

void splitRun(const float* in, std::size_t pairs, float* even, float* odd) {
    runsInUse().split(in, pairs, even, odd);
}

}  // namespace vqrdsp
