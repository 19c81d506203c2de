# Writes the list of renditions that the contender table includes, with each one's code and
# table bytes read from its object file:
#   cmake -Dformat=ELF|PE -Dnm=NM -Dobjdump=OBJDUMP -Doutput=FILE -P rendition_list.cmake OBJECT...
# Each object is named <algorithm>_<compiler>_<level>.o after the one routine it defines, whose
# symbol is the object's name.
#
# How the code and table bytes are read: ../object_bytes.cmake.

cmake_minimum_required(VERSION 3.20)

foreach(variable format nm objdump output)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "rendition_list.cmake: -D${variable}=... is missing")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../object_bytes.cmake)

script_objects(objects)
if(NOT objects)
  message(FATAL_ERROR "rendition_list.cmake: no objects given")
endif()

set(text "// Generated from the rendition objects by rendition_list.cmake; not to be edited.\n")
string(APPEND text "// RENDITION_ROW(algorithm, symbol, name, family, code bytes, table bytes)\n")
foreach(object IN LISTS objects)
  get_filename_component(symbol "${object}" NAME_WE)
  if(NOT symbol MATCHES "^([A-Za-z0-9]+)_(gcc|clang)_(O2|Os)$")
    message(FATAL_ERROR "${object}: not named <algorithm>_<gcc|clang>_<O2|Os>.o")
  endif()
  set(algorithm ${CMAKE_MATCH_1})
  set(compiler ${CMAKE_MATCH_2})
  set(level ${CMAKE_MATCH_3})
  if(compiler STREQUAL "gcc")
    set(driver "g++")
  else()
    set(driver "clang++")
  endif()
  code_bytes(code "${object}" ${symbol})
  table_bytes(table "${object}")
  string(APPEND text "RENDITION_ROW(${algorithm}, ${symbol}, \"${algorithm}/${compiler}-${level}\", "
                     "\"${driver} -${level}\", ${code}, ${table})\n")
endforeach()
file(WRITE "${output}" "${text}")
