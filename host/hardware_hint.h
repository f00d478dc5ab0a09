// SPDX-License-Identifier: MIT
// vqrhost's way to the simulated receiver when no real one opens: a
// command that works on this machine as it is printed (the simulated
// library's full path, as vqrhost's own search finds it), or, when no copy
// is installed, which package brings it. Main thread; looks at the file
// system on each call.
#pragma once

#include <string>

namespace vqrhost {

// "or try without hardware: vqrhost --plugin /usr/lib/.../libvqr2710_sim.so info",
// the part of the no-receiver advice that follows what to check.
std::string withoutHardwareHint();

// `word` as one shell word: quoted when it holds anything but letters,
// digits and the characters of plain paths.
std::string shellWord(const std::string& word);

}  // namespace vqrhost
