# A man page must render without a single warning.
#   cmake -DGROFF=groff -DPAGE=trovex.1 -P check.cmake
execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE} RESULT_VARIABLE failed ERROR_VARIABLE warnings)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}:\n${warnings}")
endif()
