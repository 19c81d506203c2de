# cmake -DSOURCE=<tree> -DOUTPUT=<file.cpp> -P commit.cmake
#   Writes the source of `stats_commit`: the commit the tree is checked out at, as `git rev-parse
#   --short=7 HEAD` names it, "-dirty" added where tracked files differ from it; "unknown" where
#   the tree is no git checkout or git is missing. Run at every build, so that a commit made after
#   configuring is the one named; the file is rewritten only when the name changes, so that
#   nothing is rebuilt otherwise.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
set(commit unknown)
find_program(git git)
if(git)
  execute_process(COMMAND ${git} -C ${SOURCE} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND head)
    set(commit ${head})
    execute_process(COMMAND ${git} -C ${SOURCE} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND changes)
      string(APPEND commit -dirty)
    endif()
  endif()
endif()
write_if_changed(${OUTPUT} "// Written by cmake/commit.cmake at build time.\n#include \"run.h\"\nconst char* const stats_commit = \"${commit}\";\n")
