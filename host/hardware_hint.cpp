// SPDX-License-Identifier: MIT
#include "host/hardware_hint.h"

#include "extio_client/default_plugin.h"

namespace vqrhost {

std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./:+-\\") == std::string::npos;
    if (plain) return word;
    // Double quotes read alike in a POSIX shell and in cmd.exe; the few
    // characters that they leave active in a shell are escaped.
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string withoutHardwareHint() {
    // VQR_PLUGIN is left aside: it may be what named the real library.
    const std::string simulated = extio_client::firstExistingFile(extio_client::defaultPluginCandidates());
    if (simulated.empty()) {
        return "or install the simulated library (Debian: vqr2710-plugin-sim) to try without hardware";
    }
    return "or try without hardware: vqrhost --plugin " + shellWord(simulated) + " info";
}

}  // namespace vqrhost
