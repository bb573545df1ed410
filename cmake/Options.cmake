# Compiler settings shared by every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wno-missing-field-initializers -Werror -ffunction-sections
                    -fdata-sections)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports overlapping copies inside std::string's own concatenation.
  add_compile_options(-Wno-restrict)
  if(NOT WIN32)
    # A unique symbol would keep the library in memory after dlclose.
    add_compile_options(-fno-gnu-unique)
  endif()
endif()

if(WIN32)
  # SSE arithmetic rounds as the Linux build does, whatever x87 precision the host has set. A host's stack is aligned to
  # 4 bytes only.
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
  add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN __USE_MINGW_ANSI_STDIO=1)
  # Otherwise std::recursive_mutex has no destructor, and each one leaks its memory and, once contended, a handle.
  add_compile_definitions(_GTHREAD_USE_RECURSIVE_MUTEX_INIT_FUNC)
  # No run-time DLL of the compiler has to be shipped.
  add_link_options(-static -Wl,--gc-sections)
endif()

if(HLSMESH_SANITIZE)
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=${HLSMESH_SANITIZE} -fno-sanitize-recover=all)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${HLSMESH_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Instrumented code sets off false reports inside the standard library.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
