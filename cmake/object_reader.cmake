# Reading the objects the build makes, for the scripts the build runs on them
# (contenders/support: object_bytes.cmake, asm_routines.cmake, cpp_routine_bytes.cmake;
# registry/routine_digests.cmake; ab/rename.cmake), and how the build hands an object's format
# and tools to such a script.
#
# In the build (configure time):
#   object_format(<variable>)              ELF, or PE on Windows
#   object_reader_arguments(<arguments> <files>)
#                                          -Dformat=... -Dnm=... -Dobjdump=... for the script's
#                                          command line, and this file and script_objects.cmake
#                                          for its DEPENDS
#
# In a script (`cmake -Dformat=ELF|PE -Dnm=NM -Dobjdump=OBJDUMP ... -P script OBJECT...`), with
# `format`, `nm` and `objdump` set as given:
#   missing_definition(<result> <variable>...)
#                                          the message for the first not given with -D, or ""
#   run_tool(<result> <command>...)        a tool's output; the build stops where it fails
#   split_lines(<result> <text>)           the lines of a text as a list
#   tool_lines(<result> <command>...)      both
#   disassembly(<result> <object> [<objdump option>...])   the lines of its disassembly
#   read_instruction(<line>)               one line of it as an instruction
#   is_filler(<result> <text>)             whether an instruction is the assembler's padding
#   is_read_only(<result> <section>)       whether a section holds read-only data
#   entry_symbol(<result> <name>), end_symbol(<result> <name>)
#                                          the symbols a routine's entry and end marker have
#   routine_name(<result> <symbol>)        the routine a symbol is the entry of, if any
#   source_symbol(<result> <symbol>)       a symbol as the sources name it
#   script_objects(<result>)               the objects given after the script's name

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/script_objects.cmake)

function(object_format variable)
  if(WIN32)
    set(${variable} PE PARENT_SCOPE)
  else()
    set(${variable} ELF PARENT_SCOPE)
  endif()
endfunction()

function(object_reader_arguments arguments files)
  object_format(format)
  set(${arguments} -Dformat=${format} -Dnm=${CMAKE_NM} -Dobjdump=${CMAKE_OBJDUMP} PARENT_SCOPE)
  set(${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/object_reader.cmake
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/script_objects.cmake PARENT_SCOPE)
endfunction()

# The message names the script: "name.cmake: -Dvariable=... is missing". The script stops with
# it at its top level, where CMake prints no call stack after it: one line.
function(missing_definition result)
  get_filename_component(script "${CMAKE_SCRIPT_MODE_FILE}" NAME)
  foreach(variable IN LISTS ARGN)
    if(NOT DEFINED ${variable})
      set(${result} "${script}: -D${variable}=... is missing" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

function(run_tool result)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${err}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

# Each line keeps its characters, a semicolon too. A list reads a bracket as holding the
# separators up to its pair, so a line whose brackets do not pair runs into the next: the
# listings read here pair them (objdump's operands), but for the text column of a contents
# dump (objdump -s), which the caller blanks first.
function(split_lines result text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

function(tool_lines result)
  run_tool(out ${ARGN})
  split_lines(lines "${out}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# In Intel syntax, each instruction's bytes on its line, whatever their number.
function(disassembly result object)
  tool_lines(lines ${objdump} -d -M intel --insn-width=16 ${ARGN} "${object}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# Where the line holds an instruction: instruction_offset (its offset in its section, decimal),
# instruction_bytes (its encoding, two hex digits a byte, separated by spaces) and
# instruction_text (objdump's, spaces collapsed); otherwise instruction_offset is empty.
macro(read_instruction line)
  if("${line}" MATCHES "^ *([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$")
    math(EXPR instruction_offset "0x${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" instruction_bytes)
    string(REGEX REPLACE " +" " " instruction_text "${CMAKE_MATCH_3}")
    string(STRIP "${instruction_text}" instruction_text)
  else()
    set(instruction_offset "")
  endif()
endmacro()

# The forms the assembler pads code with to an alignment: nop in its forms, the two-byte
# xchg ax,ax, lea of esi or edi to itself, int3.
function(is_filler result text)
  if(text MATCHES "^([a-z0-9]+ )*nop( |$)" OR text STREQUAL "xchg ax,ax"
     OR text MATCHES "^lea (esi|edi),\\[(esi|edi)\\+(eiz\\*1\\+)?0x0\\]$"
     OR text STREQUAL "int3")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Read-only data sections: ELF's .rodata*, PE's .rdata* but the compiler's name (.rdata$zzz,
# as ELF's .comment).
function(is_read_only result section)
  if((format STREQUAL "ELF" AND section MATCHES "^\\.rodata") OR
     (format STREQUAL "PE" AND section MATCHES "^\\.rdata" AND NOT section STREQUAL ".rdata$zzz"))
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A routine's symbols, as ROUTINE and ROUTINE_END (asm.h) or a stdcall function of C++ leave
# them: on ELF name and name_end, on PE _name@8 (stdcall: an underscore first, its 8 bytes of
# arguments last) and _name_end.
function(entry_symbol result name)
  if(format STREQUAL "PE")
    set(${result} _${name}@8 PARENT_SCOPE)
  else()
    set(${result} ${name} PARENT_SCOPE)
  endif()
endfunction()

function(end_symbol result name)
  if(format STREQUAL "PE")
    set(${result} _${name}_end PARENT_SCOPE)
  else()
    set(${result} ${name}_end PARENT_SCOPE)
  endif()
endfunction()

# The C name of the routine whose entry the symbol is, or "": on PE a stdcall one's (_name@8),
# on ELF a C name (not a C++ one, _Z...).
function(routine_name result symbol)
  set(name "")
  if(format STREQUAL "PE")
    if(symbol MATCHES "^_([A-Za-z_][A-Za-z0-9_]*)@8$")
      set(name ${CMAKE_MATCH_1})
    endif()
  elseif(symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT symbol MATCHES "^_Z")
    set(name ${symbol})
  endif()
  set(${result} "${name}" PARENT_SCOPE)
endfunction()

# A symbol as the sources name it, as nm, objdump or a relocation gives it: on PE without the
# leading underscore, and a stdcall function's without its argument bytes (_name@8), an offset
# after it kept (_name@8+0x10).
function(source_symbol result symbol)
  if(format STREQUAL "PE" AND symbol MATCHES "^_(.*)$")
    set(symbol "${CMAKE_MATCH_1}")
    if(symbol MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@[0-9]+(\\+0x[0-9a-f]+)?$")
      set(symbol "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endif()
  set(${result} "${symbol}" PARENT_SCOPE)
endfunction()
