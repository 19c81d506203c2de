# add_routine_digests(<target> LIBRARIES <library>...)
#   Adds to the program <target> a generated source (<target>_digests.cpp) that lists the digest
#   of every routine in the objects of the libraries given (digests.h): their own objects, the
#   objects of C++ routines built apart that a library lists in its property
#   cpp_routine_objects, and those of the object libraries it names in its property
#   object_libraries (its routines in assembly; the library is defined before the program).
#   routine_digests.cmake reads them when those objects change.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/object_reader.cmake)

function(add_routine_digests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  set(objects)
  foreach(library IN LISTS arg_LIBRARIES)
    list(APPEND objects "$<TARGET_OBJECTS:${library}>" "$<TARGET_PROPERTY:${library},cpp_routine_objects>")
    get_target_property(parts ${library} object_libraries)
    if(parts)
      foreach(part IN LISTS parts)
        list(APPEND objects "$<TARGET_OBJECTS:${part}>")
      endforeach()
    endif()
  endforeach()
  object_reader_arguments(reader reader_files)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/routine_digests.cmake)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_digests.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} ${reader}
            -Doutput=${source} -P ${script} ${objects}
    DEPENDS ${objects} ${script} ${reader_files}
    COMMENT "Reading the digests of the routines of ${target}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
