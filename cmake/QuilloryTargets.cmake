# Layers in build order; a layer may include only the layers before it.
set(QY_LAYERS "")

function(qy_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
  set(target quillory_${name})
  set(units ${sources})
  list(FILTER units INCLUDE REGEX "\\.cpp$")
  if(NOT units)
    # A layer without sources of its own still exists so the layers above can link it.
    list(APPEND sources ${PROJECT_SOURCE_DIR}/cmake/empty_layer.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set(QY_LAYERS ${QY_LAYERS} ${name} PARENT_SCOPE)
endfunction()

# Fails the build when a layer includes a header of a layer above it. The
# check runs again only when a layer's file, or the list of files in a layer's
# folder, changed since it last passed: a build with nothing changed runs nothing.
function(qy_check_layering)
  string(REPLACE ";" "," layers "${QY_LAYERS}")
  set(inputs ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake)
  foreach(layer ${QY_LAYERS})
    get_target_property(sources quillory_${layer} SOURCES)
    list(APPEND inputs ${sources})
    # The folder too: a file moved in keeps its old time, but the folder's changes.
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer})
      list(APPEND inputs ${PROJECT_SOURCE_DIR}/src/${layer})
    endif()
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layering.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DLAYERS=${layers}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${inputs}
    COMMENT "Checking that no layer includes a layer above it")
  add_custom_target(layering ALL DEPENDS ${stamp})
  foreach(layer ${QY_LAYERS})
    add_dependencies(quillory_${layer} layering)
  endforeach()
endfunction()
