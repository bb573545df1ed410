# The kinds of target that the folders declare.

function(hlsmesh_add_folders)
  foreach(folder ${ARGN})
    add_subdirectory(${folder})
  endforeach()
endfunction()

# hlsmesh_library(NAME DEPENDENCY...): the static library hlsmesh_NAME, from the sources of the current folder.
function(hlsmesh_library name)
  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  add_library(hlsmesh_${name} STATIC ${sources})
  target_link_libraries(hlsmesh_${name} PUBLIC ${ARGN})
endfunction()

# hlsmesh_test(NAME DEPENDENCY...): the program NAME_test, from the sources of the current folder. A source named
# *_linux_test.cpp is left out of the Windows build, and one named *_win32_test.cpp out of the Linux build.
function(hlsmesh_test name)
  if(HLSMESH_BUILD_FUZZERS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_linux_test\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32_test\\.cpp$")
  endif()
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE hlsmesh_test_main ${ARGN})
  if(NOT WIN32)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES LABELS ${name} TIMEOUT 300)
  endif()
endfunction()

# hlsmesh_fuzzer(NAME DEPENDENCY...): the program NAME_fuzzer, from NAME_fuzzer.cpp. Its seeds lie in corpus/NAME/.
function(hlsmesh_fuzzer name)
  add_executable(${name}_fuzzer ${name}_fuzzer.cpp)
  target_link_libraries(${name}_fuzzer PRIVATE ${ARGN})
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endfunction()
