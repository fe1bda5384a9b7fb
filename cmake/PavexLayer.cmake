# pavex_add_layer(<name> [LINKS <layer>...])
#
# One layer of the library: a static target built from the files <name>/sources.cmake
# lists in PAVEX_LAYER_SOURCES. Sources include every header by its folder
# ("can/CANMessage.h"); a layer's include path holds only its own folder, and the
# folders of the layers it links come with them, so nothing else can be reached.
function(pavex_add_layer name)
    cmake_parse_arguments(LAYER "" "" "LINKS" ${ARGN})
    set(PAVEX_LAYER_SOURCES)
    include(${CMAKE_CURRENT_SOURCE_DIR}/${name}/sources.cmake)
    if(NOT PAVEX_LAYER_SOURCES)
        message(FATAL_ERROR "${name}/sources.cmake lists no files")
    endif()
    list(TRANSFORM PAVEX_LAYER_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${name}/)
    add_library(${name} STATIC ${PAVEX_LAYER_SOURCES})

    # <build>/layers/<name>/<name> is a link to the source folder.
    set(view ${CMAKE_BINARY_DIR}/layers/${name})
    set(link ${view}/${name})
    if(NOT IS_SYMLINK ${link})
        file(MAKE_DIRECTORY ${view})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${link} RESULT linked SYMBOLIC)
    else()
        set(linked 0)
    endif()
    if(linked EQUAL 0)
        target_include_directories(${name} PUBLIC ${view})
    else()
        # Where no link can be made (Windows without the right to make one) the
        # layers still build, but from the whole tree and without the check.
        message(WARNING "cannot link ${link} (${linked}); layer includes are not checked")
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    endif()

    target_link_libraries(${name} PUBLIC ${LAYER_LINKS}
        Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::SerialBus ZLIB::ZLIB)
    target_compile_definitions(${name} PUBLIC QT_NO_FOREACH)
endfunction()
