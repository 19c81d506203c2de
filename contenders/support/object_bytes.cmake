# Reading a routine's code and table bytes from the object file that holds it alone, for the
# build script that lists routines built from C++ (cpp_routine_bytes.cmake). It sets `format`
# (ELF or PE), `nm` and `objdump` before using it.
#
# Code bytes. ELF records each function's size (st_size): from its entry to the end of its last
# instruction, the alignment filler after it not counted. PE/COFF records none, so there the
# object's .text, which holds the one function from offset 0, is disassembled and the filler
# that pads the section to its alignment (nop forms) is dropped from its end.
# Table bytes: the object's read-only data, which is what the routine reads: its own tables and
# any constant the compiler placed there. PE's .rdata$zzz is the compiler's name, as ELF's
# .comment, and not counted.

function(run_tool result)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${err}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

function(split_lines result text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# Bytes of the function from the ELF symbol table.
function(elf_code_bytes result object symbol)
  run_tool(listing ${nm} -S --defined-only "${object}")
  split_lines(lines "${listing}")
  set(bytes)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ ([0-9a-f]+) T ${symbol}$")
      math(EXPR bytes "0x${CMAKE_MATCH_1}")
    elseif(line MATCHES " ${symbol}\\.cold")
      message(FATAL_ERROR "${object}: ${symbol} has a cold part apart: its symbol size is not all its code")
    endif()
  endforeach()
  if(NOT bytes)
    message(FATAL_ERROR "${object}: no sized function ${symbol}")
  endif()
  set(${result} ${bytes} PARENT_SCOPE)
endfunction()

# Bytes of the function from the disassembly of the object's .text, its one piece of code.
function(pe_code_bytes result object symbol)
  run_tool(listing ${nm} --defined-only "${object}")
  split_lines(lines "${listing}")
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^00000000 T _${symbol}@8$")
      set(found TRUE)
    elseif(line MATCHES "^[0-9a-f]+ [Tt] ([^.].*)$")
      message(FATAL_ERROR "${object}: more code than ${symbol}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${object}: ${symbol} does not start its .text")
  endif()
  # objdump -h gives each section a line of figures and a line of flags.
  run_tool(headers ${objdump} -h "${object}")
  split_lines(lines "${headers}")
  set(section)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+ +([^ ]+) +[0-9a-f]+ ")
      set(section "${CMAKE_MATCH_1}")
    elseif(line MATCHES "CODE" AND NOT section STREQUAL ".text")
      message(FATAL_ERROR "${object}: code in ${section} besides .text")
    endif()
  endforeach()

  run_tool(listing ${objdump} -d -M intel --insn-width=16 -j .text "${object}")
  split_lines(lines "${listing}")
  set(ends)      # end offset of each instruction, in order
  set(fillers)   # whether it is filler
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$")
      math(EXPR start "0x${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" encoding)
      string(REPLACE " " ";" encoding "${encoding}")
      list(LENGTH encoding length)
      string(REGEX REPLACE " +" " " instruction "${CMAKE_MATCH_3}")
      string(STRIP "${instruction}" instruction)
      math(EXPR end "${start} + ${length}")
      list(APPEND ends ${end})
      # The nop forms the assembler pads code with.
      if(instruction MATCHES "^([a-z0-9]+ )*nop( |$)" OR instruction STREQUAL "xchg ax,ax"
         OR instruction MATCHES "^lea (esi|edi),\\[(esi|edi)\\+(eiz\\*1\\+)?0x0\\]$"
         OR instruction STREQUAL "int3")
        list(APPEND fillers 1)
      else()
        list(APPEND fillers 0)
      endif()
    endif()
  endforeach()
  set(bytes 0)
  list(LENGTH ends count)
  if(count GREATER 0)
    math(EXPR i "${count} - 1")
    while(i GREATER_EQUAL 0)
      list(GET fillers ${i} filler)
      if(NOT filler)
        list(GET ends ${i} bytes)
        break()
      endif()
      math(EXPR i "${i} - 1")
    endwhile()
  endif()
  if(bytes EQUAL 0)
    message(FATAL_ERROR "${object}: no instruction of ${symbol} found")
  endif()
  set(${result} ${bytes} PARENT_SCOPE)
endfunction()

function(table_bytes result object)
  run_tool(headers ${objdump} -h "${object}")
  split_lines(lines "${headers}")
  set(bytes 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-f]+) ")
      set(section "${CMAKE_MATCH_1}")
      set(size "${CMAKE_MATCH_2}")
      if((format STREQUAL "ELF" AND section MATCHES "^\\.rodata") OR
         (format STREQUAL "PE" AND section MATCHES "^\\.rdata" AND NOT section STREQUAL ".rdata$zzz"))
        math(EXPR bytes "${bytes} + 0x${size}")
      endif()
    endif()
  endforeach()
  set(${result} ${bytes} PARENT_SCOPE)
endfunction()

# Bytes of the function `symbol`, the one piece of code of `object`.
function(code_bytes result object symbol)
  if(format STREQUAL "ELF")
    elf_code_bytes(bytes "${object}" ${symbol})
  elseif(format STREQUAL "PE")
    pe_code_bytes(bytes "${object}" ${symbol})
  else()
    message(FATAL_ERROR "format ${format} is neither ELF nor PE")
  endif()
  set(${result} ${bytes} PARENT_SCOPE)
endfunction()
