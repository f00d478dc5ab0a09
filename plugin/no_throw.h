// SPDX-License-Identifier: MIT
// Keeps exceptions inside the plug-in. An exception that left an export
// would cross the host's C interface and end its process; every export
// therefore runs its body through one of these, on the calling thread.
#pragma once

namespace vqr {

// Runs `body` and returns its result; should anything it calls throw,
// returns `fallback` instead.
template <typename Result, typename Body>
Result withoutThrowing(Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The same for a body without a result.
template <typename Body>
void withoutThrowing(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace vqr
