# kelvane_module(<target> [LIBS …] [EXCLUDE regex]): a subsystem library made
# of every .cpp/.c in its folder (and sub-folders), so adding a file needs no
# CMake edit; EXCLUDE leaves out the files whose path matches (units that
# kelvane_registrations links whole instead).
function(kelvane_module target)
  cmake_parse_arguments(KM "" "EXCLUDE" "LIBS;PUBLIC_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(KM_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${KM_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${KM_PUBLIC_LIBS} PRIVATE ${KM_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${KM_PUBLIC_LIBS})
  endif()
endfunction()

# kelvane_registrations(<target> SOURCES … [LIBS …]): units that register
# themselves from start-up constructors (plugins, built-in mods) and that
# nothing else calls. A static library would leave such a unit out of every
# link (the linker takes only files something refers to) and the plugin
# would silently be missing; an OBJECT library's files go whole into each
# binary that links it directly. (The program also links every subsystem
# library whole, see host/CMakeLists.txt.)
function(kelvane_registrations target)
  cmake_parse_arguments(KR "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} OBJECT ${KR_SOURCES})
  target_link_libraries(${target} PUBLIC ${KR_LIBS})
endfunction()
