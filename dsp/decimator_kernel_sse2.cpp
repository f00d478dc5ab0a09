// SPDX-License-Identifier: MIT
// placeholder until the vector loops land: not available.
#include "dsp/decimator_kernel_detail.h"

namespace vqrdsp::detail {

const KernelRuns SSE2_RUNS = {[] { return false; }, nullptr, nullptr};

}  // namespace vqrdsp::detail
