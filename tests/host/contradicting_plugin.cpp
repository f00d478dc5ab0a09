// SPDX-License-Identifier: MIT
// A plug-in library with every export whose OpenHW fails while its open
// result (extended command 1) still reads OPEN_OK, as a plug-in's does when
// its open gave up before discovery recorded anything: the host must not
// show that record as a success. Loaded by vqrhost in the host's run tests.
#include <cstdint>
#include <cstring>

extern "C" {

bool InitHW(char* name, char* model, std::int32_t* type) {
    std::strcpy(name, "VQR2710");
    std::strcpy(model, "1");
    *type = 7;
    return true;
}
bool OpenHW() { return false; }
std::int32_t StartHW(std::int32_t) { return 12'288; }
void StopHW() {}
void CloseHW() {}
std::int32_t SetHWLO(std::int32_t) { return 0; }
std::int32_t GetHWLO() { return 0; }
std::int32_t GetHWSR() { return 6'144'000; }
std::int32_t GetStatus() { return 0; }
void SetCallbackVorn(void*) {}
// Every command succeeds with zeros: extended command 1 reads OPEN_OK (0).
std::int32_t Cmd_ExtIO(std::int32_t, std::uint8_t* buffer, std::int32_t* length) {
    std::memset(buffer, 0, 4);
    *length = 4;
    return 1;
}

}  // extern "C"
