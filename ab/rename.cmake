# Renames the routines of an object, so that a copy of them links beside the originals:
#   cmake -Dnm=NM -Dobjcopy=OBJCOPY -Dsuffix=SUFFIX -Doutput=FILE -P rename.cmake OBJECT
# A routine is a global entry with a global end marker beside it (name and name_end, as ROUTINE
# and ROUTINE_END leave them on ELF): name becomes name<suffix> and its marker name<suffix>_end.
# An object with no end markers (a routine compiled from C++) has its global functions renamed.
# Every other global the object defines (a table, a table built at run time) becomes local to it,
# so that the copy reads its own and the originals keep theirs. Only the symbol table changes:
# the code, its relocations and the data are the object's own, byte for byte.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/object_reader.cmake)
missing_definition(missing nm objcopy suffix output)
if(missing)
  message(FATAL_ERROR "${missing}")
endif()
script_objects(objects)
list(LENGTH objects count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "rename.cmake: give one object, not ${count}")
endif()

tool_lines(lines ${nm} --defined-only "${objects}")
set(globals)
set(functions)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ ([A-Z]) ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND globals ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_1 STREQUAL "T")
      list(APPEND functions ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()

set(map "")
set(arguments)
set(renamed)
foreach(symbol IN LISTS globals)
  if("${symbol}_end" IN_LIST globals)
    string(APPEND map "${symbol} ${symbol}${suffix}\n${symbol}_end ${symbol}${suffix}_end\n")
    list(APPEND renamed ${symbol} ${symbol}_end)
  endif()
endforeach()
if(NOT renamed)
  foreach(symbol IN LISTS functions)
    string(APPEND map "${symbol} ${symbol}${suffix}\n")
    list(APPEND renamed ${symbol})
  endforeach()
endif()
foreach(symbol IN LISTS globals)
  if(NOT symbol IN_LIST renamed)
    list(APPEND arguments "--localize-symbol=${symbol}")
  endif()
endforeach()
if(NOT renamed)
  message(FATAL_ERROR " ${objects} holds no routine to rename")
endif()
file(WRITE "${output}.map" "${map}")
execute_process(COMMAND ${objcopy} "--redefine-syms=${output}.map" ${arguments} "${objects}" "${output}"
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR " ${objcopy} could not rename the routines of ${objects}: ${error}")
endif()
