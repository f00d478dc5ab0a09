# SPDX-License-Identifier: MIT
# Include directories that show a target only the folders it may use.
#
# No target compiles with the repository root on its include path. Each
# folder target instead gets a directory in the build tree holding symbolic
# links to its own folder (or to single headers), named as the sources name
# them ("usb/transport.h"). A target sees its own view and, through its
# declared dependencies, the views of the folders below it; an include that
# runs upward or sideways names a file that is in no view it sees, and the
# compiler refuses it.

# vqr_source_view(<target> <INTERFACE|PUBLIC|PRIVATE> <entry>...)
# An entry is a folder ("sim", "tests/unit") or one header ("usb/transport.h").
# A folder that holds folders of its own (usb/, plugin/) is shown header by
# header, so that its sub-folders' headers stay out of view.
function(vqr_source_view target scope)
    set(view ${CMAKE_BINARY_DIR}/views/${target})
    foreach(entry IN LISTS ARGN)
        set(source ${CMAKE_SOURCE_DIR}/${entry})
        if(NOT EXISTS ${source})
            message(FATAL_ERROR "vqr_source_view(${target}): no ${entry} in the source tree")
        endif()
        set(links "")
        if(IS_DIRECTORY ${source})
            file(GLOB children LIST_DIRECTORIES true ${source}/*)
            set(nested OFF)
            foreach(child IN LISTS children)
                if(IS_DIRECTORY ${child})
                    set(nested ON)
                endif()
            endforeach()
            if(nested)
                # A link left from a view of the whole folder would lead
                # the links below into the source tree.
                if(IS_SYMLINK ${view}/${entry})
                    file(REMOVE ${view}/${entry})
                endif()
                file(GLOB headers CONFIGURE_DEPENDS LIST_DIRECTORIES false ${source}/*.h)
                foreach(header IN LISTS headers)
                    get_filename_component(name ${header} NAME)
                    list(APPEND links "${entry}/${name}")
                endforeach()
            else()
                if(IS_DIRECTORY ${view}/${entry} AND NOT IS_SYMLINK ${view}/${entry})
                    file(REMOVE_RECURSE ${view}/${entry})
                endif()
                list(APPEND links ${entry})
            endif()
        else()
            list(APPEND links ${entry})
        endif()
        foreach(link IN LISTS links)
            get_filename_component(parent ${view}/${link} DIRECTORY)
            file(MAKE_DIRECTORY ${parent})
            if(NOT IS_SYMLINK ${view}/${link})
                file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${link} ${view}/${link} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    target_include_directories(${target} ${scope} ${view})
endfunction()
