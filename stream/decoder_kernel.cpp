// SPDX-License-Identifier: MIT
// The kernel table and the choice of kernel. A row names a kernel and
// gives its runs (each kernel's own file); choosing a kernel resolves its
// row once, and every run after that is one indirect call. Adding a kernel
// is its enumerator, its file and one row here.
#include "stream/decoder_kernel.h"

#include "core/kernel_table.h"
#include "stream/decoder_kernel_detail.h"

namespace vqr {

namespace {

using Table = KernelTable<detail::KernelRuns>;

// Slowest first, as the enumerators.
constexpr Table::Rows KERNEL_ROWS = {{
    {KERNEL_GENERIC, &detail::GENERIC_RUNS},
    {KERNEL_SSE2, &detail::SSE2_RUNS},
    {KERNEL_AVX2, &detail::AVX2_RUNS},
    {KERNEL_AVX512, &detail::AVX512_RUNS},
}};
static_assert(Table::followsTheEnumerators(KERNEL_ROWS), "one row per kernel, in the enumerators' order");

// Made on first use, so that no other file's start-up finds it unmade.
Table& table() {
    static Table kernels(KERNEL_ROWS);
    return kernels;
}

const detail::KernelRuns& runsInUse() { return table().runsInUse(); }

}  // namespace

bool kernelAvailable(Kernel kernel) { return table().available(kernel); }
Kernel chosenKernel() { return table().chosen(); }
bool chooseKernel(Kernel kernel) { return table().choose(kernel); }

std::size_t convertBandARun(const std::uint8_t* src, std::size_t groups, float* samples, bool swap) {
    return runsInUse().bandA[swap](src, groups, samples);
}

std::size_t convertBandBRun(const std::uint8_t* src, std::size_t groups, float* samples, bool swap) {
    return runsInUse().bandB[swap](src, groups, samples);
}

}  // namespace vqr
