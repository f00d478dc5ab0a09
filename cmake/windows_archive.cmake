# SPDX-License-Identifier: MIT
# The Windows release archive, built with the mingw preset's default
# target: vqr2710-<version>-windows-x64.zip with the product DLL, the
# simulated DLL, vqrhost.exe, the README, the licence and a short text on
# where the DLL goes (packaging/windows-install.txt). The archive is then
# unpacked into release-archive/contents/, from where the Wine sessions
# load the product DLL, so that what they test is what the archive holds.
if(NOT WIN32 OR NOT TARGET vqr_plugin_product OR NOT TARGET vqr_plugin_sim_dll OR NOT TARGET vqrhost)
    return()
endif()

set(VQR_ARCHIVE_NAME "vqr2710-${PROJECT_VERSION}-windows-x64")
set(_root "${CMAKE_BINARY_DIR}/release-archive")
set(_stage "${_root}/stage/${VQR_ARCHIVE_NAME}")
set(VQR_WINDOWS_ARCHIVE "${_root}/${VQR_ARCHIVE_NAME}.zip")
# Where the archive's contents are unpacked; its folder holds the files.
set(VQR_ARCHIVE_CONTENTS "${_root}/contents/${VQR_ARCHIVE_NAME}")

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-install.txt ${_root}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${VQR_WINDOWS_ARCHIVE} ${_root}/contents.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_root}/stage ${_root}/contents
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage} ${_root}/contents
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vqr_plugin_product> $<TARGET_FILE:vqr_plugin_sim_dll>
            $<TARGET_FILE:vqrhost> ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${_root}/INSTALL.txt
            ${_stage}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_root}/stage
            ${CMAKE_COMMAND} -E tar cf ${VQR_WINDOWS_ARCHIVE} --format=zip ${VQR_ARCHIVE_NAME}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_root}/contents ${CMAKE_COMMAND} -E tar xf ${VQR_WINDOWS_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E touch ${_root}/contents.stamp
    DEPENDS vqr_plugin_product vqr_plugin_sim_dll vqrhost ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
            ${_root}/INSTALL.txt
    COMMENT "Windows release archive ${VQR_ARCHIVE_NAME}.zip"
    VERBATIM)
add_custom_target(vqr_windows_archive ALL DEPENDS ${VQR_WINDOWS_ARCHIVE} ${_root}/contents.stamp)
