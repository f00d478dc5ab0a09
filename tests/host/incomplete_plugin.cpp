// SPDX-License-Identifier: MIT
// A library that looks like a plug-in but lacks two of the exports the host
// needs (GetHWSR and Cmd_ExtIO): the host must name both and load nothing.
#include <cstdint>

extern "C" {

bool InitHW(char*, char*, std::int32_t* type) {
    *type = 7;
    return true;
}
bool OpenHW() { return true; }
std::int32_t StartHW(std::int32_t) { return 12'288; }
void StopHW() {}
void CloseHW() {}
std::int32_t SetHWLO(std::int32_t) { return 0; }
std::int32_t GetHWLO() { return 0; }
std::int32_t GetStatus() { return 0; }
void SetCallbackVorn(void*) {}

}  // extern "C"
