# cmake -DGROFF=... -DPAGE=docs/x.1 -P render_page.cmake: the page renders
# as a manual page, with no warning, and has a NAME and a SYNOPSIS.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -K utf8 -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff failed (${rc}):\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS)
  string(FIND "${text}" "${section}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${PAGE}: no ${section} section in the rendered page")
  endif()
endforeach()
