// SPDX-License-Identifier: MIT
// The generic kernel: the plain per-group loop, on every target. It is the
// model that the vector kernels are held to.
#include "stream/decoder_kernel_detail.h"

namespace vqr::detail {

namespace {

template <bool BandA, bool Swap>
std::size_t genericRun(const std::uint8_t* src, std::size_t groups, float* samples) {
    return convertGroups<BandA, Swap>(src, 0, groups, samples);
}

bool always() { return true; }

}  // namespace

const KernelRuns GENERIC_RUNS = {
    always,
    {genericRun<true, false>, genericRun<true, true>},
    {genericRun<false, false>, genericRun<false, true>},
};

}  // namespace vqr::detail
