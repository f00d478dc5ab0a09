# SPDX-License-Identifier: MIT
# The FPGA configuration image is an input of the build. VQR_FPGA_IMAGE names
# the real file; without it a deterministic placeholder of the same length
# and header is generated. Either way the library carries the bytes
# unchanged, embedded by the assembler (.incbin), so no source file of
# megabytes is compiled.
set(VQR_FPGA_IMAGE "" CACHE FILEPATH "The receiver's FPGA configuration image (2,454,200 bytes)")

set(_fpga_length 2454200)
set(_fpga_header "ffffffffffffffffffffffffffffffff5599aa66")

if(VQR_FPGA_IMAGE)
    get_filename_component(_fpga_file "${VQR_FPGA_IMAGE}" ABSOLUTE)
    if(NOT EXISTS "${_fpga_file}" OR IS_DIRECTORY "${_fpga_file}")
        message(FATAL_ERROR "VQR_FPGA_IMAGE: ${_fpga_file} is not a file")
    endif()
    message(STATUS "FPGA image: ${_fpga_file}")
else()
    set(_fpga_file "${CMAKE_BINARY_DIR}/fpga_placeholder.bin")
    set(_fpga_generator "${CMAKE_SOURCE_DIR}/tools/make_fpga_placeholder.py")
    if(NOT EXISTS "${_fpga_file}" OR "${_fpga_generator}" IS_NEWER_THAN "${_fpga_file}")
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        execute_process(
            COMMAND ${Python3_EXECUTABLE} "${_fpga_generator}" "${_fpga_file}"
            RESULT_VARIABLE _fpga_rc)
        if(NOT _fpga_rc EQUAL 0)
            message(FATAL_ERROR "could not generate the FPGA placeholder image")
        endif()
    endif()
    message(STATUS "FPGA image: none given (set VQR_FPGA_IMAGE to the real file); "
                   "using a generated placeholder, ${_fpga_file}")
endif()

file(SIZE "${_fpga_file}" _fpga_size)
if(NOT _fpga_size EQUAL _fpga_length)
    message(FATAL_ERROR "FPGA image ${_fpga_file} is ${_fpga_size} bytes; it must be exactly ${_fpga_length}")
endif()
file(READ "${_fpga_file}" _fpga_head LIMIT 20 HEX)
if(NOT _fpga_head STREQUAL _fpga_header)
    message(FATAL_ERROR "FPGA image ${_fpga_file} does not begin with 16 bytes of FF and 55 99 AA 66 "
                        "(it begins ${_fpga_head})")
endif()

# A changed image (or placeholder generator) runs the configure step again,
# so the checks above also judge a file replaced after configuring.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_fpga_file}")
if(NOT VQR_FPGA_IMAGE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_fpga_generator}")
endif()

set(VQR_FPGA_IMAGE_FILE "${_fpga_file}")
# What the build record in the library says of the image (core/fpga_image.h;
# extio_client/build_record.h reads it).
if(VQR_FPGA_IMAGE)
    set(VQR_FPGA_IMAGE_KIND supplied)
    set(VQR_FPGA_IMAGE_IS_PLACEHOLDER 0)
else()
    set(VQR_FPGA_IMAGE_KIND placeholder)
    set(VQR_FPGA_IMAGE_IS_PLACEHOLDER 1)
endif()
file(SHA256 "${_fpga_file}" VQR_FPGA_IMAGE_SHA256)
set(VQR_BUILD_RECORD_TAG "VQR2710 plug-in build record")
set(VQR_FPGA_IMAGE_ASM "${CMAKE_BINARY_DIR}/fpga_image_data.S")
configure_file(${CMAKE_SOURCE_DIR}/core/fpga_image_data.S.in ${VQR_FPGA_IMAGE_ASM} @ONLY)
set_source_files_properties(${VQR_FPGA_IMAGE_ASM} PROPERTIES OBJECT_DEPENDS "${_fpga_file}")
