# SPDX-License-Identifier: MIT
# Checks a built Linux plug-in library (libvqr2710.so, libvqr2710_sim.so):
# its dynamic symbol table defines exactly the 17 entry points and the
# probe, ProbeHW (the version script hides the core and the provider, so a
# host's own symbols can never interpose on them), and it needs no shared
# library beyond libusb-1.0 and the C/C++ runtime.
#   cmake -DNM=<nm> -DREADELF=<readelf> -DLIBRARY=<so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
set(expected_exports
    CloseHW Cmd_ExtIO GetHWLO GetHWSR GetStatus HideGUI IFLimitsChanged InitHW ModeChanged
    OpenHW ProbeHW RawDataReady SetCallbackVorn SetHWLO ShowGUI StartHW StopHW TuneChanged)
set(allowed_needed "^(libusb-1\\.0\\.so\\.0|libstdc\\+\\+\\.so\\.6|libm\\.so\\.6|libgcc_s\\.so\\.1|libc\\.so\\.6|ld-linux-x86-64\\.so\\.2|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+|libtsan\\.so\\.[0-9]+)$")

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")
set(exports "")
foreach(line IN LISTS lines)
    # Text, data and weak symbols alike: anything defined and visible.
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(FATAL_ERROR "${LIBRARY} defines\n  ${exports}\nexpected exactly\n  ${expected_exports}")
endif()

# Nothing of the core or the provider is left for the loading program to
# supply: a host that links the simulated transport (as the tests do) must
# not be able to stand in for the library's own transport.
execute_process(COMMAND ${NM} -D --undefined-only -C ${LIBRARY} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --undefined-only ${LIBRARY} failed")
endif()
if(undefined MATCHES "vqr::")
    string(REGEX MATCHALL "[^\n]*vqr::[^\n]*" names "${undefined}")
    message(FATAL_ERROR "${LIBRARY} leaves these to the loading program:\n  ${names}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
    if(NOT name MATCHES "${allowed_needed}")
        message(FATAL_ERROR "${LIBRARY} needs ${name}, which a Linux host does not bring")
    endif()
endforeach()
message(STATUS "${LIBRARY}: the 17 entry points and the probe, needs ${needed}")
