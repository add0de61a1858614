# Helpers shared by every folder.

# Warnings for our own targets only.
function(hr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# hr_library(name SOURCES ... DEPS ...): a library under src/ whose headers are
# included as "folder/file.h".
function(hr_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    return()  # an area with nothing in it yet
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  hr_warnings(${name})
endfunction()

# hr_test(name SOURCES ... DEPS ... [LABELS ...]): a GoogleTest program run by CTest.
function(hr_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  hr_warnings(${name})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, in the given order.
macro(hr_add_present)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endmacro()
