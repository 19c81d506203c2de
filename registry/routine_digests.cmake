# Writes the digests of the routines in a program's objects, as a C++ source that lists them
# (digests.h):
#   cmake -Dformat=ELF|PE -Dnm=NM -Dobjdump=OBJDUMP -Doutput=FILE -P routine_digests.cmake OBJECT...
#
# A routine is a global function of an object that is no end marker: on PE a stdcall one
# (_name@8), on ELF one with a C name. Its digest is the SHA-256 of:
# - its machine code as the object holds it, before linking: each instruction's bytes, the
#   filler after its last one left out, and each relocation by its offset, type and symbol, so
#   that where the linker puts the object and its tables changes nothing;
# - its offset within its object's code: each source's code starts a page, so that is where the
#   routine sits in its page, which can move its figure (a routine before it that grew moves it);
# - the read-only data of its object (its source's tables), and of every other object given
#   that defines a global symbol it reads (the ten's NibbleDigits, say).
# The cold part of a compiled function, apart from it, is not read: a library call's digest
# covers its own entry code.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/object_reader.cmake)
missing_definition(missing format nm objdump output)
if(missing)
  message(FATAL_ERROR "${missing}")
endif()
script_objects(objects)

# First pass: each object's read-only data as a hash, the data symbols it defines, and its
# global functions.
set(number 0)
foreach(object IN LISTS objects)
  math(EXPR number "${number} + 1")
  set(object_${number} "${object}")
  # The contents dump's text column, which holds any character, is blanked before its lines
  # are split (split_lines); only the hex columns are read.
  run_tool(dump ${objdump} -s "${object}")
  string(REGEX REPLACE "[][\\;]" "." dump "${dump}")
  split_lines(dump "${dump}")
  set(section "")
  set(read_only FALSE)
  set(data "")
  foreach(line IN LISTS dump)
    if(line MATCHES "^Contents of section (.+):$")
      set(section "${CMAKE_MATCH_1}")
      is_read_only(read_only "${section}")
      if(read_only)
        string(APPEND data "${section}:")
      endif()
    elseif(read_only AND line MATCHES "^ [0-9a-f]+ (([0-9a-f]+ ?)+)")
      string(APPEND data "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(SHA256 data_hash_${number} "${data}")

  set(functions_${number})
  tool_lines(symbols ${nm} --defined-only "${object}")
  foreach(line IN LISTS symbols)
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
      set(kind "${CMAKE_MATCH_1}")
      set(symbol "${CMAKE_MATCH_2}")
      # Only a global symbol names the same data in every object; a local one (a source's
      # own table, which PE's relocations name) is read from the routine's own object, whose
      # data is in its digest already, and another object may have a local one of that name.
      if(kind MATCHES "^[RD]$")
        set(owner_of_${symbol} ${number})
      elseif(kind STREQUAL "T")
        list(APPEND functions_${number} "${symbol}")
      endif()
    endif()
  endforeach()
endforeach()
set(object_count ${number})

set(declarations "")
set(rows "")

# Second pass: each routine's code, relocations and data.
foreach(number RANGE 1 ${object_count})
  if(object_count EQUAL 0)
    break()
  endif()
  set(object "${object_${number}}")
  set(routines)
  foreach(symbol IN LISTS functions_${number})
    routine_name(name "${symbol}")
    if(name AND NOT name MATCHES "_end$")
      list(APPEND routines "${symbol}")
    elseif(name MATCHES "^(.*)_end$")
      # An end marker, unless no routine of that name is there.
      set(base "${CMAKE_MATCH_1}")
      set(marked FALSE)
      foreach(other IN LISTS functions_${number})
        routine_name(other_name "${other}")
        if(other_name STREQUAL base)
          set(marked TRUE)
        endif()
      endforeach()
      if(NOT marked)
        list(APPEND routines "${symbol}")
      endif()
    endif()
  endforeach()
  if(NOT routines)
    continue()
  endif()

  disassembly(listing "${object}" -r)
  set(current "")
  foreach(line IN LISTS listing)
    if(line MATCHES "^Disassembly of section (.+):$")
      set(current "")
    elseif(line MATCHES "^([0-9a-f]+) <([^>]+)>:$")
      set(current "")
      math(EXPR start "0x${CMAKE_MATCH_1}")
      if("${CMAKE_MATCH_2}" IN_LIST routines)
        set(current "${CMAKE_MATCH_2}")
        set(start_${current} ${start})
        set(code_${current} "")
        set(tail_${current} "")
        set(reads_${current} "")
      endif()
      continue()
    endif()
    if(current)
      read_instruction("${line}")
    endif()
    if(current AND NOT instruction_offset STREQUAL "")
      math(EXPR offset "${instruction_offset} - ${start_${current}}")
      # Filler is held back until an instruction follows it: at the end it is left out.
      is_filler(filler "${instruction_text}")
      if(filler)
        string(APPEND tail_${current} "${offset}:${instruction_bytes};")
      else()
        string(APPEND code_${current} "${tail_${current}}${offset}:${instruction_bytes};")
        set(tail_${current} "")
      endif()
    elseif(current AND line MATCHES "^\t+([0-9a-f]+): ([^\t]+)\t(.+)$")
      math(EXPR offset "0x${CMAKE_MATCH_1} - ${start_${current}}")
      set(target "${CMAKE_MATCH_3}")
      string(REGEX REPLACE "[+-]0x[0-9a-f]+$" "" target_symbol "${target}")
      string(APPEND code_${current} "${offset}:${CMAKE_MATCH_2}:${target};")
      if(DEFINED owner_of_${target_symbol})
        list(APPEND reads_${current} ${owner_of_${target_symbol}})
      endif()
    endif()
  endforeach()

  foreach(symbol IN LISTS routines)
    if(NOT DEFINED code_${symbol})
      message(FATAL_ERROR "${object}: no code of ${symbol} in its disassembly")
    endif()
    set(text "at ${start_${symbol}}\ncode ${code_${symbol}}\ndata ${data_hash_${number}}")
    # The data of the other objects it reads, by their hashes in order: the order the objects
    # are given in changes nothing.
    set(read_hashes)
    foreach(owner IN LISTS reads_${symbol})
      if(NOT owner EQUAL number)
        list(APPEND read_hashes ${data_hash_${owner}})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES read_hashes)
    list(SORT read_hashes)
    foreach(hash IN LISTS read_hashes)
      string(APPEND text "\nreads ${hash}")
    endforeach()
    string(SHA256 digest "${text}")
    routine_name(name "${symbol}")
    string(APPEND declarations "ConversionRoutine ${name};\n")
    string(APPEND rows "    {${name}, \"${name}\", \"${digest}\"},\n")
  endforeach()
endforeach()

set(source "// Generated by registry/routine_digests.cmake from the objects this program links; not to be edited.\n")
string(APPEND source "#include \"digests.h\"\n\nextern \"C\" {\n${declarations}}\n\n")
if(rows)
  string(APPEND source "namespace {\n\nconst RoutineDigest digests[] = {\n${rows}};\n\n}  // namespace\n\n")
  string(APPEND source "std::span<const RoutineDigest> program_digests() { return digests; }\n")
else()
  string(APPEND source "std::span<const RoutineDigest> program_digests() { return {}; }\n")
endif()
# Written every time, so that the build sees it newer than the objects it was read from (left
# as it was, it would be read again on every build).
file(WRITE "${output}" "${source}")
