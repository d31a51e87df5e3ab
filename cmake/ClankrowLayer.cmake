# clankrow_layer(NAME DEPS ...): the library clankrow_NAME from every .cpp in src/NAME (main.cpp aside).
# Sources are globbed so that adding a file needs no edit here; CONFIGURE_DEPENDS re-globs on build.
# src is found beside this file, so the fuzz project (fuzz/CMakeLists.txt) builds the same layers.
get_filename_component(CLANKROW_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
function(clankrow_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CLANKROW_SOURCE_ROOT}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target clankrow_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CLANKROW_SOURCE_ROOT}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CLANKROW_SOURCE_ROOT}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
