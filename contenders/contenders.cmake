# A library of hand-written contenders: routines in .S sources and routines written in C++,
# each listed by one line of hand_written.def, and the table of their rows (hand_written.cpp).
#
#   add_contender_library(target LIST_DIR dir SOURCES routine.S... CPP_ROUTINES routine.cpp...)
#
# LIST_DIR holds the hand_written.cpp and hand_written.def to build: contenders/ itself, or a
# test's copy with more lines. Each C++ routine is built alone, by the project's compiler with
# -O2 and the flat 32-bit model on Linux (nothing of the build type, as for the renditions), so
# that its object holds just the routine; cpp_routine_bytes.cmake reads its code and table
# bytes from that object into cpp_routine_bytes.h, which hand_written.cpp includes.

set(contenders_dir ${CMAKE_CURRENT_LIST_DIR})

function(add_contender_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIST_DIR" "SOURCES;CPP_ROUTINES")
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}_cpp)
  file(MAKE_DIRECTORY ${work})

  # Each routine starts a 64-byte line, as the renditions and the hand-written sources do.
  set(flags -std=c++20 -O2 -Wall -Wextra -I${CMAKE_SOURCE_DIR}/convert
      -include ${contenders_dir}/line_aligned.h)
  if(NOT WIN32)
    list(APPEND flags -m32 -fno-pie)
  endif()
  set(objects)
  foreach(source IN LISTS arg_CPP_ROUTINES)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${work}/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building the C++ routine of ${stem}.cpp"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  if(WIN32)
    set(object_format PE)
  else()
    set(object_format ELF)
  endif()
  set(bytes_list ${work}/cpp_routine_bytes.h)
  add_custom_command(
    OUTPUT ${bytes_list}
    COMMAND ${CMAKE_COMMAND} -Dformat=${object_format} -Dnm=${CMAKE_NM} -Dobjdump=${CMAKE_OBJDUMP}
            -Doutput=${bytes_list} -P ${contenders_dir}/cpp_routine_bytes.cmake ${objects}
    DEPENDS ${objects} ${contenders_dir}/cpp_routine_bytes.cmake ${contenders_dir}/object_bytes.cmake
    COMMENT "Reading the C++ routines' code and table bytes for ${target}"
    VERBATIM)

  add_library(${target} STATIC ${arg_SOURCES} ${arg_LIST_DIR}/hand_written.cpp
              ${contenders_dir}/cpu_features.cpp ${objects} ${bytes_list})
  target_include_directories(${target} PUBLIC ${contenders_dir} PRIVATE ${work})
  target_link_libraries(${target} PUBLIC driver)
endfunction()
