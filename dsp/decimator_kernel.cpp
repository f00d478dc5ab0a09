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

using Table = vqr::KernelTable<DecimatorKernel, detail::KernelRuns, KERNEL_COUNT>;

// Slowest first, as the enumerators.
constexpr Table::Rows KERNEL_ROWS = {{
    {KERNEL_GENERIC, "generic", &detail::GENERIC_RUNS},
    {KERNEL_SSE2, "sse2", &detail::SSE2_RUNS},
    {KERNEL_AVX2, "avx2", &detail::AVX2_RUNS},
    {KERNEL_AVX512, "avx512", &detail::AVX512_RUNS},
}};
static_assert(Table::followsTheEnumerators(KERNEL_ROWS), "one row per kernel, in the enumerators' order");

// Made on first use, so that no other file's start-up finds it unmade.
Table& table() {
    static Table kernels(KERNEL_ROWS);
    return kernels;
}

const detail::KernelRuns& runsInUse() { return table().runsInUse(); }

}  // namespace

const char* kernelName(DecimatorKernel kernel) { return table().name(kernel); }
bool kernelAvailable(DecimatorKernel kernel) { return table().available(kernel); }
DecimatorKernel chosenKernel() { return table().chosen(); }
bool chooseKernel(DecimatorKernel kernel) { return table().choose(kernel); }

void halfbandRun(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                 std::size_t outputs, float* out) {
    runsInUse().halfband(odd, even, taps, tapCount, outputs, out);
}

void splitRun(const float* in, std::size_t pairs, float* even, float* odd) {
    runsInUse().split(in, pairs, even, odd);
}

}  // namespace vqrdsp
