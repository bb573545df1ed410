# Defines the targets deps::cjson, deps::tinyxml2, deps::sodium and, on Linux, deps::md.

find_package(Threads REQUIRED)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/win32-libraries OUTPUT_VARIABLE cross_built
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND CMAKE_FIND_ROOT_PATH ${cross_built})
  list(APPEND CMAKE_PREFIX_PATH ${cross_built})
endif()

function(hlsmesh_find_dependency name header)
  find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${name}_LIBRARY ${name} REQUIRED)
  add_library(deps::${name} UNKNOWN IMPORTED)
  set_target_properties(deps::${name} PROPERTIES IMPORTED_LOCATION ${${name}_LIBRARY}
                                                 INTERFACE_INCLUDE_DIRECTORIES ${${name}_INCLUDE_DIR})
endfunction()

hlsmesh_find_dependency(cjson cjson/cJSON.h)
hlsmesh_find_dependency(tinyxml2 tinyxml2.h)
hlsmesh_find_dependency(sodium sodium.h)
if(WIN32)
  # Linked in, so their headers must neither import nor export.
  target_compile_definitions(deps::cjson INTERFACE CJSON_HIDE_SYMBOLS)
  target_compile_definitions(deps::sodium INTERFACE SODIUM_STATIC)
else()
  hlsmesh_find_dependency(md md5.h)
endif()
