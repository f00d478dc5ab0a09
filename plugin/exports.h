// The exported entry points, under their undecorated ExtIO names. Every
// export runs synchronously on the calling host thread.
#pragma once

#include <cstdint>

#include "core/extio.h"

extern "C" {

bool EXTIO_CALL InitHW(char* name, char* model, std::int32_t* type);
bool EXTIO_CALL OpenHW();
std::int32_t EXTIO_CALL StartHW(std::int32_t frequency);
void EXTIO_CALL StopHW();
void EXTIO_CALL CloseHW();
std::int32_t EXTIO_CALL SetHWLO(std::int32_t frequency);
std::int32_t EXTIO_CALL GetHWLO();
std::int32_t EXTIO_CALL GetHWSR();
std::int32_t EXTIO_CALL GetStatus();
void EXTIO_CALL SetCallbackVorn(HostCallback callback);
void EXTIO_CALL TuneChanged(std::int32_t frequency);
void EXTIO_CALL IFLimitsChanged(std::int32_t low, std::int32_t high);
void EXTIO_CALL ModeChanged(char mode);
void EXTIO_CALL RawDataReady(std::int32_t sampleRate, std::int32_t* first, std::int32_t* second,
                             std::int32_t count);
void EXTIO_CALL HideGUI();
void EXTIO_CALL ShowGUI();
std::int32_t EXTIO_CALL Cmd_ExtIO(std::int32_t command, std::uint8_t* buffer, std::int32_t* length);

}  // extern "C"
