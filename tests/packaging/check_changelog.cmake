# SPDX-License-Identifier: MIT
# The packages carry the project's version: debian/changelog's newest entry
# must name the version that project() gives.
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG}: the first line is not a changelog entry's: ${first}")
endif()
set(packaged "${CMAKE_MATCH_1}")
# A Debian revision (1.2.0-1) or epoch (1:1.2.0) would still be this version.
string(REGEX REPLACE "^[0-9]+:" "" packaged "${packaged}")
string(REGEX REPLACE "-[^-]+$" "" upstream "${packaged}")
if(NOT upstream STREQUAL VERSION)
    message(FATAL_ERROR "debian/changelog is at ${packaged}, the project (CMakeLists.txt) at ${VERSION}: "
                        "add a changelog entry for ${VERSION}")
endif()
message(STATUS "debian/changelog and the project agree: ${VERSION}")
