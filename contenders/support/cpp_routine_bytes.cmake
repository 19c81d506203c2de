# Writes the code and table bytes of routines compiled from C++, each read from its own object
# file (cpp_routines.cmake builds them):
#   cmake -Dformat=ELF|PE -Dnm=NM -Dobjdump=OBJDUMP -Dcxxfilt=CXXFILT -Doutput=FILE
#         [-Dsource_root=DIR] -P cpp_routine_bytes.cmake OBJECT SOURCE [OBJECT SOURCE]...
# Each object must hold exactly one function: the routine, extern "C" and stdcall, with
# everything it calls inlined into it, so that its size is all the code it runs. So it may
# refer to nothing outside its object either: a call to memcpy, or to the runtime's helper for
# some arithmetic (__udivdi3 for a 64-bit division, __popcountsi2 for a count of bits without
# POPCNT), runs code its footprint would not count. Its source (relative to source_root, where
# given) names it in the messages, each one line, with C++ names demangled (cxxfilt). How the
# bytes are read: object_bytes.cmake. No objects: an empty list.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/object_bytes.cmake)
missing_definition(missing format nm objdump cxxfilt output)
if(missing)
  message(FATAL_ERROR "${missing}")
endif()

# In a function below: its arguments joined are the problem with the routine, for the caller,
# and the function returns.
macro(refuse)
  string(JOIN "" problem ${ARGN})
  set(problem "${problem}" PARENT_SCOPE)
  return()
endmacro()

# The symbols as the source names them (source_symbol), C++ names demangled.
function(source_names result)
  set(symbols)
  foreach(symbol IN LISTS ARGN)
    source_symbol(symbol "${symbol}")
    list(APPEND symbols "${symbol}")
  endforeach()
  # -n: the target's own c++filt may strip a leading underscore of its own accord.
  run_tool(demangled ${cxxfilt} -n ${symbols})
  string(STRIP "${demangled}" demangled)
  split_lines(names "${demangled}")
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The one function the object defines, named as the C++ source names it.
function(routine_symbol result object source)
  tool_lines(lines ${nm} --defined-only "${object}")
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
    refuse("${source}: defines no function")
  elseif(count GREATER 1)
    source_names(names ${functions})
    list(JOIN names ", " names)
    refuse("${source}: more code than one routine (${names}): make the helpers static inline, "
           "or fold them into the routine, so that its size is all its code")
  endif()
  set(symbol ${functions})
  routine_name(name "${symbol}")
  if(NOT name)
    if(format STREQUAL "PE" AND symbol MATCHES "^_([A-Za-z_][A-Za-z0-9_]*)$")
      refuse("${source}: its routine ${CMAKE_MATCH_1} is not stdcall (write it as the template does)")
    endif()
    refuse("${source}: its routine ${symbol} is not extern \"C\" (write it as the template does)")
  endif()
  if(NOT kind STREQUAL "T")
    refuse("${source}: its routine ${name} is not a plain global function")
  endif()
  set(${result} ${name} PARENT_SCOPE)
endfunction()

# Every symbol the object refers to but does not define is code or data outside the routine:
# the build stops, naming them.
function(refuse_calls_out object source name)
  tool_lines(lines ${nm} --undefined-only "${object}")
  set(symbols)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *U (.+)$")
      list(APPEND symbols "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(symbols)
    source_names(names ${symbols})
    list(JOIN names ", " names)
    refuse("${source}: ${name} calls ${names}, which its footprint would not count: do that "
           "work in the routine's own code (a copy of a fixed size, arithmetic on 32 bits), so "
           "that its size is all the code it runs")
  endif()
endfunction()

script_objects(pairs)
set(text "// Generated from the objects of the C++ routines by cpp_routine_bytes.cmake; not to be edited.\n")
string(APPEND text "// CPP_ROUTINE_BYTES(name, code bytes, table bytes)\n")
while(pairs)
  list(POP_FRONT pairs object source)
  if(DEFINED source_root)
    file(RELATIVE_PATH source "${source_root}" "${source}")
  endif()
  set(problem "")
  routine_symbol(name "${object}" "${source}")
  if(NOT problem)
    refuse_calls_out("${object}" "${source}" ${name})
  endif()
  if(problem)
    # Here rather than in a function, so that CMake prints no call stack; and with a space
    # first, so that it does not wrap the text: one line.
    message(FATAL_ERROR " ${problem}")
  endif()
  code_bytes(code "${object}" ${name})
  table_bytes(table "${object}")
  string(APPEND text "CPP_ROUTINE_BYTES(${name}, ${code}, ${table})\n")
endwhile()
file(WRITE "${output}" "${text}")
