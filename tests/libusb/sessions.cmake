# SPDX-License-Identifier: MIT
# The sessions of the Windows product, run natively through the Linux
# plug-in library (libvqr2710.so), the real libusb and the kernel's USB
# interface emulated by umockdev (the test bed, vqr_usbfs_bed in
# CMakeLists.txt here), against the same simulated receiver and the same
# reference logs. Included from tests/wine/CMakeLists.txt, whose session host
# and lists it reuses.
find_program(VQR_UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)

vqr_session_host(vqr_libusb_session_host)
target_sources(vqr_libusb_session_host PRIVATE ${CMAKE_SOURCE_DIR}/tests/libusb/usbfs_environment.cpp)
# The core reads the identifiers from the model's paths (parsePathIdentifiers);
# its transport references are met by the simulated provider, which stays
# inside this program: the plug-in library resolves its own privately.
target_link_libraries(vqr_libusb_session_host PRIVATE vqr_usbfs_bed)
add_dependencies(vqr_libusb_session_host vqr_plugin_libusb)

# The preload library must come first in the process, before the
# sanitizer runtime: ASan's check of that order is turned off.
# The sessions of WinUSB's own behaviours have no counterpart here: a
# rejected pipe policy (the libusb provider keeps the policies itself), reads
# that complete within the call, success reported as 2, RAW_IO's size rule,
# a device held by another program; WinUSB's stall and removal are the
# kernel faults below. The race of commands with a close opens twelve times,
# each with a 15 s download through the emulation: left to the other
# providers; so is the unload without CloseHW, which opens four times (the
# exit while streaming stays: the same close at the end of the process).
# Every request is an ioctl round trip through umockdev's socket (about
# 0.4 ms), so the FPGA download of an open takes 15 s, more under the
# sanitizers and a loaded machine: the calls get a longer limit.
set(VQR_LIBUSB_CALL_LIMIT "VQR_SESSION_CALL_LIMIT=150")
# The library's flush sends nothing (libusb holds no data of its own), so
# the logs have no flush lines to compare.
set(VQR_SESSION_ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0" ${VQR_LIBUSB_CALL_LIMIT} "VQR_SESSION_WITHOUT_FLUSHES=1")
set(VQR_ALL_SESSIONS ${VQR_SESSIONS})
list(FILTER VQR_SESSIONS EXCLUDE REGEX
    "^(RejectedPolicyIsReportedWithEveryBlock|ReadsCompletedAtIssueKeepTheirSlots|NonzeroSuccessCompletesReads|SmallMaximumTransferSizeLeavesRawIoOff|HeldDeviceOfAnotherProductIsPassedOver|StallInOneSessionThenACleanNext|RemovalMidStreamReleasesEverything|CommandsRacingACloseNeverUseAFreedHandle|UnloadWithoutCloseHW):")
vqr_session_tests(libusb_session "libusb;session"
    "${VQR_UMOCKDEV_WRAPPER};$<TARGET_FILE:vqr_libusb_session_host>" $<TARGET_FILE:vqr_plugin_libusb>)
foreach(entry IN LISTS VQR_SESSIONS)
    string(REGEX MATCH "^[^:]+" session ${entry})
    set_tests_properties(libusb_session_${session} PROPERTIES TIMEOUT 400)
endforeach()
set(VQR_SESSIONS ${VQR_ALL_SESSIONS})
unset(VQR_SESSION_ENVIRONMENT)

# Faults of the kernel boundary, with request logs of their own (rewrite
# them by running a test's command with --record).
target_sources(vqr_libusb_session_host PRIVATE ${CMAKE_SOURCE_DIR}/tests/libusb/kernel_faults_test.cpp)
set(VQR_KERNEL_FAULT_SESSIONS
    FailedUrbStopsTheStream=urbError:3
    StalledPipeStreamsAgainAfterTheNextOpenClearsIt=stall:3
    UnplugMidStreamStopsTheStreamAndTheCloseReleasesEverything=vanish:5)
foreach(entry IN LISTS VQR_KERNEL_FAULT_SESSIONS)
    string(FIND ${entry} "=" at)
    string(SUBSTRING ${entry} 0 ${at} session)
    math(EXPR at "${at} + 1")
    string(SUBSTRING ${entry} ${at} -1 fault)
    set(name libusb_fault_${session})
    add_test(NAME ${name}
        COMMAND ${VQR_UMOCKDEV_WRAPPER} $<TARGET_FILE:vqr_libusb_session_host>
                --library=$<TARGET_FILE:vqr_plugin_libusb>
                --references=${CMAKE_SOURCE_DIR}/tests/libusb/reference --gtest_filter=Session.${session})
    set_tests_properties(${name} PROPERTIES LABELS "libusb;fault" TIMEOUT 400 ENVIRONMENT
        "VQR_SIM_SCENARIO=${CMAKE_SOURCE_DIR}/tests/libusb/scenarios/kernel_fault.json;VQR_SIM_LOG=${CMAKE_CURRENT_BINARY_DIR}/${name}.jsonl;VQR_USBFS_FAULT=${fault};ASAN_OPTIONS=verify_asan_link_order=0;${VQR_LIBUSB_CALL_LIMIT}")
endforeach()

# The library exports exactly the 17 entry points and needs only libusb.
find_program(VQR_READELF readelf REQUIRED)
add_test(NAME vqr_plugin_libusb_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DREADELF=${VQR_READELF} -DLIBRARY=$<TARGET_FILE:vqr_plugin_libusb>
            -P ${CMAKE_SOURCE_DIR}/tests/libusb/check_exports.cmake)
set_tests_properties(vqr_plugin_libusb_exports PROPERTIES LABELS "libusb")

# vqrhost as a subprocess against libvqr2710.so, the test bed held by the
# test program (both tests share its one simulated receiver, in turn).
if(TARGET vqrhost OR EXISTS ${CMAKE_SOURCE_DIR}/host/CMakeLists.txt)
    add_executable(vqr_libusb_vqrhost_tests
        ${CMAKE_SOURCE_DIR}/tests/libusb/vqrhost_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/libusb/usbfs_environment.cpp
        ${CMAKE_SOURCE_DIR}/tests/host/subprocess.cpp)
    # The bed and the host's test helpers, and of the client only vqrhost's
    # exit codes.
    vqr_source_view(vqr_libusb_vqrhost_tests PRIVATE tests/host tests/extio_client/temp_dir.h extio_client/exit_codes.h)
    target_link_libraries(vqr_libusb_vqrhost_tests PRIVATE vqr_usbfs_bed GTest::gtest_main)
    target_compile_definitions(vqr_libusb_vqrhost_tests PRIVATE
        VQRHOST_EXE="$<TARGET_FILE:vqrhost>" VQR_LIBUSB_PLUGIN="$<TARGET_FILE:vqr_plugin_libusb>")
    add_dependencies(vqr_libusb_vqrhost_tests vqrhost vqr_plugin_libusb)
    add_test(NAME libusb_vqrhost COMMAND ${VQR_UMOCKDEV_WRAPPER} $<TARGET_FILE:vqr_libusb_vqrhost_tests>)
    set_tests_properties(libusb_vqrhost PROPERTIES LABELS "libusb;host" TIMEOUT 400 ENVIRONMENT
        "VQR_SIM_SCENARIO=${CMAKE_SOURCE_DIR}/tests/libusb/scenarios/host.json;ASAN_OPTIONS=verify_asan_link_order=0")
    # The image file that VQR_FPGA_IMAGE names, against a receiver that
    # accepts that image and no other: an image of the right form that the
    # library does not carry, and a scenario naming it.
    set(other_image ${CMAKE_CURRENT_BINARY_DIR}/other_fpga_image.bin)
    if(NOT EXISTS ${other_image})
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_fpga_placeholder.py
                                ${other_image} 0x2710 COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(image_scenario ${CMAKE_CURRENT_BINARY_DIR}/image_file_scenario.json)
    file(WRITE ${image_scenario}
        "{\"devices\": [{\"serial\": 501}], \"pacing\": \"free\", \"fpgaImageFile\": \"${other_image}\"}\n")
    add_test(NAME libusb_vqrhost_image_file
        COMMAND ${VQR_UMOCKDEV_WRAPPER} $<TARGET_FILE:vqr_libusb_vqrhost_tests> --gtest_filter=*ImageFile*)
    set_tests_properties(libusb_vqrhost_image_file PROPERTIES LABELS "libusb;host" TIMEOUT 400 ENVIRONMENT
        "VQR_SIM_SCENARIO=${image_scenario};VQR_TEST_IMAGE_FILE=${other_image};ASAN_OPTIONS=verify_asan_link_order=0")
endif()
