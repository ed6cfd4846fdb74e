# kelvane_module(<target> [LIBS …]): a subsystem library made of every .cpp/.c
# in its folder (and sub-folders), so adding a file needs no CMake edit.
function(kelvane_module target)
  cmake_parse_arguments(KM "" "" "LIBS;PUBLIC_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${KM_PUBLIC_LIBS} PRIVATE ${KM_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${KM_PUBLIC_LIBS})
  endif()
endfunction()
