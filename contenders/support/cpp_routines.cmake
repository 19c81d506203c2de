# Routines compiled from C++, each alone in an object of its own: the hand-written ones written
# in C++ (contenders/*.cpp) and the compiler renditions (contenders/renditions/). Every one is
# built by the same function with the same flags, and its code and table bytes are read from
# its object by the same script, so that all of them are counted alike.
#
#   add_cpp_routine_object(<variable> SOURCE <file> OBJECT <name> COMPILER <command>...
#                          LEVEL <O2|Os> [DEFINES <name=value>...])
#     The command that builds <file> alone into <name>.o in the current binary folder, with the
#     compiler command given and -<LEVEL>, and nothing of the build type's flags: the flat
#     32-bit model on Linux, the page-aligned start (page_aligned.h) and the include folder of
#     convert/. Appends the object to <variable>.
#
#   add_cpp_routine_bytes(<header> ROUTINES <object> <source> [<object> <source>]...)
#     The command that reads the one function of each object, its code bytes and its table
#     bytes into <header>: one line CPP_ROUTINE_BYTES(symbol, code bytes, table bytes) each
#     (cpp_routine_bytes.cmake), which routine_bytes.h joins to the kind's list of routines. A
#     source names the object in the build's messages; the build stops at a routine that
#     calls code outside its object (memcpy, a runtime helper such as __udivdi3).
#
#   page_align_sources(<target>)
#     Puts page_aligned.h in front of the target's C++ sources, for C++ routines built in a
#     library of the project's own build (the library calls).

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/object_reader.cmake)

# The flags of every C++ routine's build, for a function of this file and for a probe of a
# compiler (renditions/).
function(cpp_routine_flags variable)
  set(flags -std=c++20 -Wall -Wextra -I${CMAKE_SOURCE_DIR}/convert
      -include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_aligned.h)
  if(NOT WIN32)
    list(APPEND flags -m32 -fno-pie)
  endif()
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

function(add_cpp_routine_object variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;OBJECT;LEVEL" "COMPILER;DEFINES")
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${arg_OBJECT}.o)
  list(TRANSFORM arg_DEFINES PREPEND -D)
  cpp_routine_flags(flags)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${arg_COMPILER} ${flags} -${arg_LEVEL} ${arg_DEFINES}
            -MD -MF ${object}.d -c ${arg_SOURCE} -o ${object}
    DEPENDS ${arg_SOURCE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_aligned.h
    DEPFILE ${object}.d
    COMMENT "Building the C++ routine ${arg_OBJECT}"
    VERBATIM)
  set(${variable} ${${variable}} ${object} PARENT_SCOPE)
endfunction()

# c++filt for the names in the messages of cpp_routine_bytes.cmake: the target's own beside its
# nm (i686-w64-mingw32-c++filt), or the host's.
get_filename_component(nm_folder "${CMAKE_NM}" DIRECTORY)
get_filename_component(nm_name "${CMAKE_NM}" NAME)
string(REGEX REPLACE "nm$" "c++filt" cxxfilt_name "${nm_name}")
find_program(CPP_ROUTINES_CXXFILT NAMES ${cxxfilt_name} c++filt HINTS ${nm_folder}
             DOC "c++filt for the names in the messages about C++ routines")
if(NOT CPP_ROUTINES_CXXFILT)
  message(FATAL_ERROR "No c++filt beside ${CMAKE_NM} nor on the PATH (binutils)")
endif()

function(add_cpp_routine_bytes header)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ROUTINES")
  set(objects)
  set(pairs ${arg_ROUTINES})
  while(pairs)
    list(POP_FRONT pairs object source)
    list(APPEND objects ${object})
  endwhile()
  object_reader_arguments(reader reader_files)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} ${reader}
            -Dcxxfilt=${CPP_ROUTINES_CXXFILT} -Doutput=${header} -Dsource_root=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cpp_routine_bytes.cmake ${arg_ROUTINES}
    DEPENDS ${objects} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cpp_routine_bytes.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/object_bytes.cmake ${reader_files}
    COMMENT "Reading the code and table bytes of the C++ routines into ${header}"
    VERBATIM)
endfunction()

function(page_align_sources target)
  target_compile_options(${target} PRIVATE
                         $<$<COMPILE_LANGUAGE:CXX>:-include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_aligned.h>)
endfunction()
