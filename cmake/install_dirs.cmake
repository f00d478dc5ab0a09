# SPDX-License-Identifier: MIT
# Where an install puts what a user runs (GNUInstallDirs), and the facts the
# hosts and the plug-in library take from it:
#   VQR_PLUGIN_INSTALL_DIR   the plug-in libraries' private directory,
#                            ${libdir}/vqr2710: they are loaded by path, never
#                            by the dynamic loader's search
#   VQR_DATA_INSTALL_DIR     ${datadir}/vqr2710, where the Linux library looks
#                            for a receiver's FPGA image supplied by the user
#   VQR_UDEV_RULES_DIR       the udev rules directory
#   VQR_BASH_COMPLETION_DIR  where bash-completion loads completions from
# Each *_DIR is relative to the prefix, so that `cmake --install --prefix`
# and DESTDIR both stage a whole install; VQR_*_FULL_DIR are the absolute
# forms for the configured prefix.
include(GNUInstallDirs)

set(VQR_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/vqr2710")
set(VQR_PLUGIN_INSTALL_FULL_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/vqr2710")
set(VQR_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/vqr2710")
set(VQR_DATA_INSTALL_FULL_DIR "${CMAKE_INSTALL_FULL_DATADIR}/vqr2710")

# The plug-in directory as seen from vqrhost's directory, so that a staged
# or relocated install finds the libraries installed with it.
file(RELATIVE_PATH VQR_PLUGIN_DIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}" "${VQR_PLUGIN_INSTALL_FULL_DIR}")

# udev reads rules from /usr/lib/udev/rules.d (and /etc/udev/rules.d), so
# this is right for the prefix /usr, which the Debian packages use; with
# another prefix, copy the rule to /etc/udev/rules.d (docs/linux.md) or set
# the directory.
set(VQR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "udev rules directory, relative to the install prefix unless absolute")

# bash-completion's own directory under our prefix, when its pkg-config file
# is there; its usual place otherwise.
set(_completions "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT CMAKE_CROSSCOMPILING)
    execute_process(
        COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${CMAKE_INSTALL_PREFIX}
                --define-variable=datadir=${CMAKE_INSTALL_FULL_DATADIR} --variable=completionsdir bash-completion
        OUTPUT_VARIABLE _pc_completions OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _pc_rc ERROR_QUIET)
    string(FIND "${_pc_completions}" "${CMAKE_INSTALL_PREFIX}/" _under_prefix)
    if(_pc_rc EQUAL 0 AND _under_prefix EQUAL 0)
        file(RELATIVE_PATH _completions "${CMAKE_INSTALL_PREFIX}" "${_pc_completions}")
    endif()
endif()
set(VQR_BASH_COMPLETION_DIR "${_completions}" CACHE STRING
    "bash completion directory, relative to the install prefix unless absolute")
