# SPDX-License-Identifier: MIT
# vqrhost.exe under Wine with a UTF-8 locale, given names beyond ASCII and
# beyond the ANSI code page: a WAV and a SigMF output, and the plug-in
# library in a folder of such a name. Each must be used as written, as for
# a user recording into C:\Users\José\.
#   -DWINE_RUN=tools/wine-run.sh -DVQRHOST=vqrhost.exe -DSIM_DLL=ExtIO_VORN_VQR2710_SIM.dll -DWORK=dir
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/scenario.json "{\"pacing\": \"free\"}\n")
file(MAKE_DIRECTORY "${WORK}/plügin")
file(COPY ${SIM_DLL} DESTINATION "${WORK}/plügin")
get_filename_component(sim_name ${SIM_DLL} NAME)

function(windows_path out path)
    string(REPLACE "/" "\\" path "Z:${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
windows_path(scenario "${WORK}/scenario.json")
windows_path(plugin "${WORK}/plügin/${sim_name}")
# The last one in neither cp1252 nor any other ANSI code page.
windows_path(wav "${WORK}/wï.wav")
windows_path(sigmf "${WORK}/déjà.sigmf")
windows_path(raw "${WORK}/Ωmega.cf32")

function(vqrhost)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINE_RUN_PLAIN=1 VQR_SIM_SCENARIO=${scenario}
                ${WINE_RUN} ${VQRHOST} --plugin ${plugin} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "vqrhost ${ARGN} failed (${rc}):\n${out}${err}")
    endif()
    set(out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_file name)
    if(NOT EXISTS "${WORK}/${name}")
        file(GLOB made RELATIVE ${WORK} ${WORK}/*)
        message(FATAL_ERROR "expected ${WORK}/${name}; the folder holds: ${made}")
    endif()
endfunction()

vqrhost(info)
string(FIND "${out}" "open result:        OPEN_OK (0)" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the plug-in in plügin\\ did not open the receiver:\n${out}")
endif()

vqrhost(capture -f 7M -n 30000 --lossless -q -o ${wav} -o ${sigmf} -o ${raw})
expect_file("wï.wav")
expect_file("déjà.sigmf-meta")
expect_file("déjà.sigmf-data")
expect_file("Ωmega.cf32")
file(SIZE "${WORK}/Ωmega.cf32" size)
if(NOT size EQUAL 240000)
    message(FATAL_ERROR "Ωmega.cf32 holds ${size} bytes, expected 30000 samples of 8")
endif()
message("RESULT: PASS")
