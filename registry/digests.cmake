# add_routine_digests(<target> LIBRARIES <library>...)
#   Adds to the program <target> a generated source (<target>_digests.cpp) that lists the digest
#   of every routine in the objects of the libraries given (digests.h): their own objects, and
#   the objects of C++ routines built apart that a library lists in its property
#   cpp_routine_objects. routine_digests.cmake reads them when those objects change.
function(add_routine_digests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  set(objects)
  foreach(library IN LISTS arg_LIBRARIES)
    list(APPEND objects "$<TARGET_OBJECTS:${library}>" "$<TARGET_PROPERTY:${library},cpp_routine_objects>")
  endforeach()
  if(WIN32)
    set(object_format PE)
  else()
    set(object_format ELF)
  endif()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/routine_digests.cmake)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_digests.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -Dformat=${object_format} -Dnm=${CMAKE_NM} -Dobjdump=${CMAKE_OBJDUMP}
            -Doutput=${source} -P ${script} ${objects}
    DEPENDS ${objects} ${script} ${PROJECT_SOURCE_DIR}/cmake/script_objects.cmake
    COMMENT "Reading the digests of the routines of ${target}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
