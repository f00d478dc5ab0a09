# SPDX-License-Identifier: MIT
# Checks a built plug-in DLL: it exports exactly the 17 entry points (or
# the names given in EXPORT_DEF, a .def file's EXPORTS), under their
# undecorated names, and imports nothing but Windows system DLLs (no C++ or
# GCC runtime DLL beside it).
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> [-DEXPORT_DEF=<def>] -P check_plugin_binary.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED EXPORT_DEF)
    file(STRINGS "${EXPORT_DEF}" def_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*$")
    set(expected_exports "")
    foreach(line IN LISTS def_lines)
        string(STRIP "${line}" name)
        list(APPEND expected_exports "${name}")
    endforeach()
    list(SORT expected_exports)
else()
    set(expected_exports
        CloseHW Cmd_ExtIO GetHWLO GetHWSR GetStatus HideGUI IFLimitsChanged InitHW ModeChanged
        OpenHW RawDataReady SetCallbackVorn SetHWLO ShowGUI StartHW StopHW TuneChanged)
endif()
list(LENGTH expected_exports export_count)
# DLLs that every Windows installation has in its system directory.
set(system_dlls kernel32.dll user32.dll gdi32.dll advapi32.dll setupapi.dll winusb.dll
    msvcrt.dll ntdll.dll ole32.dll shell32.dll ws2_32.dll bcrypt.dll ucrtbase.dll)

if(NOT EXISTS "${LIBRARY}")
    message(FATAL_ERROR "${LIBRARY} does not exist")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(imports "")
set(exports "")
set(in_names OFF)
foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        string(STRIP "${CMAKE_MATCH_1}" name)
        list(APPEND imports "${name}")
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] ([^ \t]+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
        set(in_names OFF)
    endif()
endforeach()

list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(FATAL_ERROR "${LIBRARY} exports\n  ${exports}\nexpected exactly\n  ${expected_exports}")
endif()

if(NOT imports)
    message(FATAL_ERROR "no imports found in ${LIBRARY}: the objdump output was not understood")
endif()
foreach(name IN LISTS imports)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
        message(FATAL_ERROR "${LIBRARY} imports ${name}, which is not a Windows system DLL")
    endif()
endforeach()
message(STATUS "${LIBRARY}: the ${export_count} exports; imports ${imports}")
