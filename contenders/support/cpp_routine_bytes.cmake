# Writes the code and table bytes of routines compiled from C++, each read from its own object
# file (cpp_routines.cmake builds them):
#   cmake -Dformat=ELF|PE -Dnm=NM -Dobjdump=OBJDUMP -Doutput=FILE [-Dsource_root=DIR]
#         -P cpp_routine_bytes.cmake OBJECT SOURCE [OBJECT SOURCE]...
# Each object must hold exactly one function: the routine, extern "C" and stdcall, with
# everything it calls inlined into it, so that its size is all the code it runs; its source
# (relative to source_root, where given) names it in the messages. How the bytes are read:
# object_bytes.cmake. No objects: an empty list.

cmake_minimum_required(VERSION 3.20)

foreach(variable format nm objdump output)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "cpp_routine_bytes.cmake: -D${variable}=... is missing")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/object_bytes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/script_objects.cmake)

# The one function the object defines, named as the C++ source names it.
function(routine_symbol result object source)
  run_tool(listing ${nm} --defined-only "${object}")
  split_lines(lines "${listing}")
  set(functions)
  foreach(line IN LISTS lines)
    # Code symbols; PE lists its sections (.text) as symbols too.
    if(line MATCHES "^[0-9a-f]+ ([TtWw]) ([^.].*)$")
      list(APPEND functions "${CMAKE_MATCH_2}")
      set(kind ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(LENGTH functions count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${source}: defines no function")
  elseif(count GREATER 1)
    list(JOIN functions ", " names)
    message(FATAL_ERROR "${source}: more code than one routine (${names}): make the helpers "
                        "static inline, or fold them into the routine, so that its size is all its code")
  endif()
  set(symbol ${functions})
  if(format STREQUAL "PE")
    if(NOT symbol MATCHES "^_([A-Za-z_][A-Za-z0-9_]*)(@8)?$")
      message(FATAL_ERROR "${source}: its routine ${symbol} is not extern \"C\" (write it as the template does)")
    elseif(NOT CMAKE_MATCH_2)
      message(FATAL_ERROR "${source}: its routine ${CMAKE_MATCH_1} is not stdcall (write it as the template does)")
    endif()
    set(name ${CMAKE_MATCH_1})
  else()
    if(NOT symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR symbol MATCHES "^_Z")
      message(FATAL_ERROR "${source}: its routine ${symbol} is not extern \"C\" (write it as the template does)")
    endif()
    set(name ${symbol})
  endif()
  if(NOT kind STREQUAL "T")
    message(FATAL_ERROR "${source}: its routine ${name} is not a plain global function")
  endif()
  set(${result} ${name} PARENT_SCOPE)
endfunction()

script_objects(pairs)
set(text "// Generated from the objects of the C++ routines by cpp_routine_bytes.cmake; not to be edited.\n")
string(APPEND text "// CPP_ROUTINE_BYTES(name, code bytes, table bytes)\n")
while(pairs)
  list(POP_FRONT pairs object source)
  if(DEFINED source_root)
    file(RELATIVE_PATH source "${source_root}" "${source}")
  endif()
  routine_symbol(name "${object}" "${source}")
  code_bytes(code "${object}" ${name})
  table_bytes(table "${object}")
  string(APPEND text "CPP_ROUTINE_BYTES(${name}, ${code}, ${table})\n")
endwhile()
file(WRITE "${output}" "${text}")
