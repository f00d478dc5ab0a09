# SPDX-License-Identifier: MIT
# vqrhost.exe under Wine, against the simulated DLL that it finds in the
# build tree by its own location: the Windows loader path (LoadLibraryW,
# GetProcAddress, GetModuleFileNameW), a capture to WAV, the spectrum
# command saying it is not part of this build, and the conventions that need
# no picture: --version, info --json, a refused calibration, an existing
# file kept.
#   -DWINE_RUN=tools/wine-run.sh -DVQRHOST=vqrhost.exe -DWORK=dir
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/scenario.json "{\"pacing\": \"free\"}\n")
# The simulated DLL reads the scenario through the Windows file API.
set(scenario "Z:${WORK}/scenario.json")
string(REPLACE "/" "\\" scenario "${scenario}")
set(wav "Z:${WORK}/smoke.wav")
string(REPLACE "/" "\\" wav "${wav}")

function(vqrhost expected_rc)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env WINE_RUN_PLAIN=1 VQR_SIM_SCENARIO=${scenario} ${WINE_RUN} ${VQRHOST} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(out "${out}${err}" PARENT_SCOPE)
    # wine-run.sh reports a failing program as 1 whatever its own code, so
    # only success and failure can be told apart here.
    if((expected_rc EQUAL 0) AND NOT (rc EQUAL 0))
        message(FATAL_ERROR "vqrhost ${ARGN} failed (${rc}):\n${out}${err}")
    elseif(NOT (expected_rc EQUAL 0) AND (rc EQUAL 0))
        message(FATAL_ERROR "vqrhost ${ARGN} succeeded, expected a failure:\n${out}${err}")
    endif()
endfunction()

function(expect text)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "expected '${text}' in:\n${out}")
    endif()
endfunction()

vqrhost(0 info)
expect("ExtIO_VORN_VQR2710_SIM.dll")
expect("open result:        OPEN_OK (0)")
expect("firmware version:   1.07")

file(REMOVE ${WORK}/smoke.wav)
vqrhost(0 capture -f 7M -n 30000 --lossless -o ${wav})
expect("captured 30000 samples")
file(SIZE ${WORK}/smoke.wav size)
file(READ ${WORK}/smoke.wav head LIMIT 8 HEX)
# "RIFF" and the RIFF size, little-endian: the file size less 8.
math(EXPR riff "${size} - 8" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${riff}" 2 -1 riff)
string(LENGTH "${riff}" n)
while(n LESS 8)
    string(PREPEND riff "0")
    math(EXPR n "${n} + 1")
endwhile()
string(SUBSTRING "${riff}" 6 2 b0)
string(SUBSTRING "${riff}" 4 2 b1)
string(SUBSTRING "${riff}" 2 2 b2)
string(SUBSTRING "${riff}" 0 2 b3)
string(TOLOWER "52494646${b0}${b1}${b2}${b3}" want)
if(NOT head STREQUAL want)
    message(FATAL_ERROR "WAV header ${head}, expected ${want} for ${size} bytes")
endif()

vqrhost(8 spectrum ${wav})
expect("not part of this build")

vqrhost(0 --version)
expect("vqrhost ")
vqrhost(0 info --json)
expect("\"firmwareVersion\": \"1.07\"")
# Refused before the receiver is touched.
vqrhost(2 calibrate --gain nan)
expect("not a finite number")
# An existing file is kept without --force.
vqrhost(6 capture -f 7M -n 100 -o ${wav})
expect("--force")
message("RESULT: PASS")
