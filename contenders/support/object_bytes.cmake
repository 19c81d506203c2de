# Reading a routine's code and table bytes from the object file that holds it alone, for the
# build script that lists routines built from C++ (cpp_routine_bytes.cmake). It sets `format`
# (ELF or PE), `nm` and `objdump` before using it.
#
# Code bytes. ELF records each function's size (st_size): from its entry to the end of its last
# instruction, the alignment filler after it not counted. PE/COFF records none, so there the
# object's .text, which holds the one function from offset 0, is disassembled and the filler
# that pads the section to its alignment (nop forms) is dropped from its end.
# Table bytes: the object's read-only data, which is what the routine reads: its own tables and
# any constant the compiler placed there (is_read_only). How the objects are read:
# cmake/object_reader.cmake.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/object_reader.cmake)

# Bytes of the function from the ELF symbol table.
function(elf_code_bytes result object symbol)
  tool_lines(lines ${nm} -S --defined-only "${object}")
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
  entry_symbol(entry ${symbol})
  tool_lines(lines ${nm} --defined-only "${object}")
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "00000000 T ${entry}")
      set(found TRUE)
    elseif(line MATCHES "^[0-9a-f]+ [Tt] ([^.].*)$")
      message(FATAL_ERROR "${object}: more code than ${symbol}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${object}: ${symbol} does not start its .text")
  endif()
  # objdump -h gives each section a line of figures and a line of flags.
  tool_lines(lines ${objdump} -h "${object}")
  set(section)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+ +([^ ]+) +[0-9a-f]+ ")
      set(section "${CMAKE_MATCH_1}")
    elseif(line MATCHES "CODE" AND NOT section STREQUAL ".text")
      message(FATAL_ERROR "${object}: code in ${section} besides .text")
    endif()
  endforeach()

  disassembly(lines "${object}" -j .text)
  set(ends)      # end offset of each instruction, in order
  set(fillers)   # whether it is filler
  foreach(line IN LISTS lines)
    read_instruction("${line}")
    if(NOT instruction_offset STREQUAL "")
      string(REPLACE " " ";" encoding "${instruction_bytes}")
      list(LENGTH encoding length)
      math(EXPR end "${instruction_offset} + ${length}")
      list(APPEND ends ${end})
      is_filler(filler "${instruction_text}")
      list(APPEND fillers ${filler})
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
  tool_lines(lines ${objdump} -h "${object}")
  set(bytes 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-f]+) ")
      set(section "${CMAKE_MATCH_1}")
      set(size "${CMAKE_MATCH_2}")
      is_read_only(read_only "${section}")
      if(read_only)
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
