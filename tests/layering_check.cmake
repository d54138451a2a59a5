# Builds a two-layer project with the layering check of the real build and
# checks that the check costs nothing when nothing changed, and still catches
# an include of a layer above: written into a file, or in a file moved in.
# -DSOURCE=<source folder> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/cmake/empty_layer.cpp "")
file(COPY ${SOURCE}/cmake/QuilloryTargets.cmake ${SOURCE}/cmake/CheckLayering.cmake DESTINATION ${WORK}/cmake)
file(WRITE ${WORK}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(LayeringCheck LANGUAGES CXX)
find_package(Qt6 REQUIRED QUIET COMPONENTS Core)
include(cmake/QuilloryTargets.cmake)
qy_add_layer(low DEPS Qt6::Core)
qy_add_layer(high DEPS quillory_low)
qy_check_layering()
")
set(low_header "#pragma once\nint low();\n")
file(WRITE ${WORK}/src/low/low.h "${low_header}")
file(WRITE ${WORK}/src/low/low.cpp "#include \"low/low.h\"\nint low() { return 1; }\n")
file(WRITE ${WORK}/src/high/high.h "#pragma once\nint high();\n")
file(WRITE ${WORK}/src/high/high.cpp "#include \"high/high.h\"\n#include \"low/low.h\"\nint high() { return low() + 1; }\n")
# Written before the first build, moved into the low layer later with its time.
file(WRITE ${WORK}/spare/moved.h "#pragma once\n#include \"high/high.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -G Ninja
                RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the scratch project failed: ${configured}")
endif()

# Builds; fails the test unless the build succeeds (or fails) as expected and
# its output has (or has not) the given text.
function(build expect_success contains lacks)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_success AND NOT result EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${output}")
  elseif(NOT expect_success AND result EQUAL 0)
    message(FATAL_ERROR "the build passed where it should fail:\n${output}")
  endif()
  if(contains AND NOT output MATCHES "${contains}")
    message(FATAL_ERROR "the build did not say \"${contains}\":\n${output}")
  endif()
  if(lacks AND output MATCHES "${lacks}")
    message(FATAL_ERROR "the build said \"${lacks}\":\n${output}")
  endif()
endfunction()

set(check "Checking that no layer includes a layer above it")
build(TRUE "${check}" "")
build(TRUE "no work to do" "${check}")
file(WRITE ${WORK}/src/low/low.h "${low_header}#include \"high/high.h\"\n")
build(FALSE "Layering violations" "")
file(WRITE ${WORK}/src/low/low.h "${low_header}")
build(TRUE "${check}" "")
file(RENAME ${WORK}/spare/moved.h ${WORK}/src/low/moved.h)
build(FALSE "Layering violations" "")
file(REMOVE_RECURSE ${WORK})
