// SPDX-License-Identifier: MIT
// The kernel table and the choice of kernel. A row names a kernel and
// gives its loops (each kernel's own file); choosing a kernel resolves its
// row once, and every block after that is one indirect call per loop.
// Adding a kernel is its enumerator, its file and one row here.
#include "dsp/decimator_kernel.h"

#include "core/kernel_table.h"
#include "dsp/decimator_kernel_detail.h"

namespace vqrdsp {

namespace {

using Table = vqr::KernelTable<detail::KernelRuns>;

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

void halfbandRun(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                 std::size_t outputs, float* out) {
    runsInUse().halfband(odd, even, taps, tapCount, outputs, out);
}

void splitRun(const float* in, std::size_t pairs, float* even, float* odd) {
    runsInUse().split(in, pairs, even, odd);
}

}  // namespace vqrdsp
