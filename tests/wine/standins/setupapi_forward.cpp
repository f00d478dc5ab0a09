// SPDX-License-Identifier: MIT
// The stand-in setupapi.dll: the four listing calls that the product
// imports, handed on to the simulated world in the stand-in winusb.dll, so
// that one world answers both libraries.
#define _SETUPAPI_
#include "tests/wine/standins/standin.h"

#include <setupapi.h>

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(CONST GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags) {
    // The product names no enumerator and no window.
    if (Enumerator != nullptr || hwndParent != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return VqrStandIn_GetClassDevs(ClassGuid, Flags);
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           CONST GUID* InterfaceClassGuid, DWORD MemberIndex,
                                           PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    if (DeviceInfoData != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return VqrStandIn_EnumDeviceInterfaces(DeviceInfoSet, InterfaceClassGuid, MemberIndex, DeviceInterfaceData);
}

WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                PSP_DEVINFO_DATA DeviceInfoData) {
    if (DeviceInfoData != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return VqrStandIn_GetDeviceInterfaceDetail(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData,
                                               DeviceInterfaceDetailDataSize, RequiredSize);
}

WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    return VqrStandIn_DestroyDeviceInfoList(DeviceInfoSet);
}

}  // extern "C"
