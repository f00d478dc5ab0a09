// SPDX-License-Identifier: MIT
// Whether what a command printed reached standard output. stdio holds what
// is printed in a buffer, so a full disk or a failing device behind standard
// output shows only when the buffer is written out, and nothing says so
// unless someone asks: every command is asked once, at its end. Main
// thread, after the command has run.
#pragma once

namespace vqrhost {

// The exit code once standard output has been written out. `exitCode` when
// all of it arrived, or when its reader had gone (a pipeline's consumer
// that has what it wanted, as `head` has), or when the command has already
// failed on an output (and said so). Otherwise a line on standard error,
// and EXIT_OUTPUT in place of a success or of dropped blocks (an output
// failing comes before them); other failures keep their code.
int finishStandardOutput(int exitCode);

}  // namespace vqrhost
