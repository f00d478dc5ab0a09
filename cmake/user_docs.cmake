# SPDX-License-Identifier: MIT
# The user's pages of docs/, installed with what they describe: each in the
# documentation folder of the package whose subject it is
# (${datadir}/doc/PACKAGE/, as Debian has it, and a source install alike),
# with the pictures it shows. A link to a page that another package carries
# points into that package's folder; a link to a developer's page, which no
# package carries, becomes a mention of the page in the source
# ("docs/performance.md in the source").
#   vqr_install_user_docs(PAGE:PACKAGE:COMPONENT:TARGET ...)
# installs PAGE.md for each entry whose TARGET is built.
function(vqr_install_user_docs)
    set(folder_of)
    foreach(entry ${ARGN})
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 page)
        list(GET parts 1 package)
        list(GET parts 3 target)
        if(TARGET ${target})
            set(package_of_${page} ${package})
            list(APPEND folder_of ${page})
        endif()
    endforeach()
    foreach(entry ${ARGN})
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 page)
        list(GET parts 1 package)
        list(GET parts 2 component)
        if(NOT page IN_LIST folder_of)
            continue()
        endif()
        set(source ${CMAKE_SOURCE_DIR}/docs/${page}.md)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(READ ${source} text)
        # Links to the other installed pages.
        foreach(other ${folder_of})
            if(NOT package_of_${other} STREQUAL package)
                string(REPLACE "](${other}.md" "](../${package_of_${other}}/${other}.md" text "${text}")
            endif()
        endforeach()
        # Links to pages that are not installed: a mention in the source.
        string(REGEX REPLACE "\\[([^]]*)\\]\\(([a-z]+)\\.md(#[^)]*)?\\)" "docs/\\2.md in the source" text "${text}")
        set(copy ${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/${page}.md)
        file(WRITE ${copy} "${text}")
        install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
        # Matched without the link's bracket: a list item holding "]" or "["
        # would run into the next one (brackets group list items in CMake).
        string(REGEX MATCHALL "\\(images/[^)]+\\)" pictures "${text}")
        foreach(picture ${pictures})
            string(REGEX REPLACE "^\\((.*)\\)$" "\\1" picture "${picture}")
            install(FILES ${CMAKE_SOURCE_DIR}/docs/${picture} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}/images
                    COMPONENT ${component})
        endforeach()
    endforeach()
endfunction()
