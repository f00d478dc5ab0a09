# SPDX-License-Identifier: MIT
# The header-only Debian libraries of the tools and tests: nlohmann-json
# (vqr_json) and CLI11 (vqr_cli11), both found through the CMake configs
# that their packages ship.
#
# The cross compiler must not search the build machine's /usr/include as a
# whole. In the cross build the package's config is looked up outside the
# target's root, and only the library's own header folder is exposed,
# through a link in the build tree.

# vqr_header_library(<target> <package> <version> <imported target> <header folder>)
function(vqr_header_library target package version imported folder)
    add_library(${target} INTERFACE)
    if(NOT CMAKE_CROSSCOMPILING)
        find_package(${package} ${version} REQUIRED CONFIG)
        target_link_libraries(${target} INTERFACE ${imported})
        return()
    endif()
    find_package(${package} ${version} REQUIRED CONFIG NO_CMAKE_FIND_ROOT_PATH)
    get_target_property(includes ${imported} INTERFACE_INCLUDE_DIRECTORIES)
    find_path(header_root ${folder} PATHS ${includes} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT header_root)
        message(FATAL_ERROR "${package}: no ${folder}/ under ${includes}")
    endif()
    set(links ${CMAKE_BINARY_DIR}/header_libraries/${target})
    file(MAKE_DIRECTORY ${links})
    if(NOT IS_SYMLINK ${links}/${folder})
        file(CREATE_LINK ${header_root}/${folder} ${links}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} SYSTEM INTERFACE ${links})
    unset(header_root CACHE)
endfunction()

vqr_header_library(vqr_json nlohmann_json 3 nlohmann_json::nlohmann_json nlohmann)
vqr_header_library(vqr_cli11 CLI11 2 CLI11::CLI11 CLI)
