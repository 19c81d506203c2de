# write_if_changed(<file> <content>)
#   Writes a file the build generates when it is configured, and leaves it untouched (so that
#   nothing is rebuilt) where it already holds that content.
function(write_if_changed file content)
  set(before "")
  if(EXISTS ${file})
    file(READ ${file} before)
  endif()
  if(NOT before STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()
