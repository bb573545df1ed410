# Defines the targets deps::cjson, deps::tinyxml2, deps::sodium and, on Linux, deps::md.

find_package(Threads REQUIRED)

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
if(NOT WIN32)
  hlsmesh_find_dependency(md md5.h)
endif()
