// SPDX-License-Identifier: MIT
// Ctrl-C, SIGINT and SIGTERM ask a running capture to stop: the handler
// only raises a flag that the main loop polls, so the loop can stop the
// stream, close the receiver and patch its files itself. A second request
// ends the process the usual way, in case closing hangs.
#pragma once

namespace vqrhost {

void installStopHandlers();
bool stopRequested();
// Raises the flag as a signal would (for the end of a pipe on the output).
void requestStop();

}  // namespace vqrhost
