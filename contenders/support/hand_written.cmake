# A library of hand-written contenders: routines in .S sources and routines written in C++,
# each listed by one line of a hand_written.def, and the table of their records
# (hand_written_table.cpp).
#
#   add_hand_written_library(target LIST_DIR dir SOURCES routine.S... CPP_ROUTINES routine.cpp...
#                            [UNCHECKED_TABLE_BYTES])
#
# LIST_DIR holds the hand_written.def to build: contenders/ itself, or a test's copy with more
# lines. Each C++ routine is built alone by the project's compiler with -O2 (cpp_routines.cmake),
# so that its object holds just the routine, and its code and table bytes are read from that
# object into the header that hand_written_table.cpp includes. The .S sources are assembled
# apart, in the object library <target>_asm, so that the check of their routines against the
# list (asm_routines.cmake) can read their objects before the table is compiled: it writes the
# other header that the table includes only where every routine has its line, every
# HAND_WRITTEN line its routine, no routine can return with the upper halves of the vector
# registers in use and, on Linux, each line the table bytes its routine's code reads. UNCHECKED_TABLE_BYTES leaves that last check out, for routines planted to test the
# tests' own reading of table bytes.

include(${CMAKE_CURRENT_LIST_DIR}/cpp_routines.cmake)

function(add_hand_written_library target)
  set(support ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNCHECKED_TABLE_BYTES" "LIST_DIR" "SOURCES;CPP_ROUTINES")
  set(objects)
  set(routines)
  foreach(source IN LISTS arg_CPP_ROUTINES)
    get_filename_component(stem ${source} NAME_WE)
    add_cpp_routine_object(objects SOURCE ${source} OBJECT ${target}_${stem}
                           COMPILER ${CMAKE_CXX_COMPILER} LEVEL O2)
    list(GET objects -1 object)
    list(APPEND routines ${object} ${source})
  endforeach()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(bytes_list ${generated}/cpp_routine_bytes.h)
  add_cpp_routine_bytes(${bytes_list} ROUTINES ${routines})

  set(asm_objects)
  if(arg_SOURCES)
    add_library(${target}_asm OBJECT ${arg_SOURCES})
    target_link_libraries(${target}_asm PRIVATE convert)
    set(asm_objects $<TARGET_OBJECTS:${target}_asm>)
  endif()
  set(asm_list ${generated}/asm_routines.h)
  object_reader_arguments(reader reader_files)
  if(arg_UNCHECKED_TABLE_BYTES)
    set(check_tables OFF)
  else()
    set(check_tables ON)
  endif()
  list(JOIN arg_SOURCES "|" sources)
  set(list_file ${arg_LIST_DIR}/hand_written.def)
  add_custom_command(
    OUTPUT ${asm_list}
    COMMAND ${CMAKE_COMMAND} ${reader}
            -Dlist=${list_file} -Dten_tables=${CMAKE_SOURCE_DIR}/convert/convert.h
            -Dsources=${sources} -Doutput=${asm_list} -Dsource_root=${CMAKE_SOURCE_DIR}
            -Dcheck_tables=${check_tables} -P ${support}/asm_routines.cmake ${asm_objects}
    DEPENDS ${asm_objects} ${list_file} ${CMAKE_SOURCE_DIR}/convert/convert.h ${support}/asm_routines.cmake
            ${support}/object_bytes.cmake ${reader_files}
    COMMENT "Checking the routines in assembly of ${target} against ${list_file}"
    COMMAND_EXPAND_LISTS
    VERBATIM)

  add_library(${target} STATIC ${asm_objects} ${support}/hand_written_table.cpp
              ${objects} ${bytes_list} ${asm_list})
  # The list of the table's build, then the generated headers.
  target_include_directories(${target} PRIVATE ${arg_LIST_DIR} ${generated} ${support})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/contenders)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  target_link_libraries(${target} PUBLIC registry host)
  # For the digests of the programs that link it (digests.cmake): the objects it holds that
  # its own sources do not make.
  set_property(TARGET ${target} PROPERTY cpp_routine_objects ${objects})
  if(arg_SOURCES)
    set_property(TARGET ${target} PROPERTY object_libraries ${target}_asm)
  endif()
endfunction()
