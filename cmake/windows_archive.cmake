# SPDX-License-Identifier: MIT
# The Windows release archive, built with the mingw preset's default
# target: vqr2710-<version>-windows-x64.zip with the product DLL, the
# simulated DLL, vqrhost.exe, the common-interface DLL for 64-bit hosts
# (x64/ExtIO_VQR2710.dll) and for 32-bit hosts (x86/ExtIO_VQR2710.dll), the
# README, the licence and a short text on where the DLLs go
# (packaging/windows-install.txt). The archive is then unpacked into
# release-archive/contents/, from where the Wine sessions load the product
# DLL, so that what they test is what the archive holds.
if(NOT WIN32 OR NOT TARGET vqr_plugin_product OR NOT TARGET vqr_plugin_sim_dll OR NOT TARGET vqrhost
   OR NOT TARGET vqr_common_extio_product OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
endif()

# The x86 common-interface DLL comes from a 32-bit build of the same
# sources beside this one (build/<preset>/x86), which builds that DLL
# alone: two jobs, so that it adds little to the machine's load.
include(ExternalProject)
set(_x86 "${CMAKE_BINARY_DIR}/x86")
set(VQR_X86_COMMON_DLL "${_x86}/common_extio/libraries/ExtIO_VQR2710.dll")
ExternalProject_Add(vqr_x86_common_extio
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${_x86}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw32.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DVQR_WERROR=${VQR_WERROR} -DVQR_BUILD_TESTS=OFF
               -DVQR_BUILD_BENCH=OFF -DVQR_FPGA_IMAGE=${VQR_FPGA_IMAGE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_x86} --target vqr_common_extio_product -j 2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${VQR_X86_COMMON_DLL})

set(VQR_ARCHIVE_NAME "vqr2710-${PROJECT_VERSION}-windows-x64")
set(_root "${CMAKE_BINARY_DIR}/release-archive")
set(_stage "${_root}/stage/${VQR_ARCHIVE_NAME}")
set(VQR_WINDOWS_ARCHIVE "${_root}/${VQR_ARCHIVE_NAME}.zip")
# Where the archive's contents are unpacked; its folder holds the files.
set(VQR_ARCHIVE_CONTENTS "${_root}/contents/${VQR_ARCHIVE_NAME}")

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-install.txt ${_root}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${VQR_WINDOWS_ARCHIVE} ${_root}/contents.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_root}/stage ${_root}/contents
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage} ${_stage}/x64 ${_stage}/x86 ${_root}/contents
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vqr_plugin_product> $<TARGET_FILE:vqr_plugin_sim_dll>
            $<TARGET_FILE:vqrhost> ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${_root}/INSTALL.txt
            ${_stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vqr_common_extio_product> ${_stage}/x64
    COMMAND ${CMAKE_COMMAND} -E copy ${VQR_X86_COMMON_DLL} ${_stage}/x86
    COMMAND ${CMAKE_COMMAND} -E chdir ${_root}/stage
            ${CMAKE_COMMAND} -E tar cf ${VQR_WINDOWS_ARCHIVE} --format=zip ${VQR_ARCHIVE_NAME}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_root}/contents ${CMAKE_COMMAND} -E tar xf ${VQR_WINDOWS_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E touch ${_root}/contents.stamp
    DEPENDS vqr_plugin_product vqr_plugin_sim_dll vqrhost vqr_common_extio_product vqr_x86_common_extio
            ${VQR_X86_COMMON_DLL} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${_root}/INSTALL.txt
    COMMENT "Windows release archive ${VQR_ARCHIVE_NAME}.zip"
    VERBATIM)
add_custom_target(vqr_windows_archive ALL DEPENDS ${VQR_WINDOWS_ARCHIVE} ${_root}/contents.stamp)
