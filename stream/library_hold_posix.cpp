// SPDX-License-Identifier: MIT
// No hold outside Windows: the library's unload stops and joins the
// acquisition thread before anything the thread uses is destroyed
// (plugin/unload_posix.cpp).
#include "stream/library_hold.h"

namespace vqr {

bool holdLibrary() { return true; }

void releaseLibraryHold() {}

void leaveThreadReleasingLibrary() {}

}  // namespace vqr
