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

# Fails the build when a layer includes a header of a layer above it.
function(qy_check_layering)
  string(REPLACE ";" "," layers "${QY_LAYERS}")
  add_custom_target(layering ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DLAYERS=${layers}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
    COMMENT "Checking that no layer includes a layer above it")
  foreach(layer ${QY_LAYERS})
    add_dependencies(quillory_${layer} layering)
  endforeach()
endfunction()
