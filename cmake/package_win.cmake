# The Windows package: a ZIP with the four drivers as
# static .exe files, the manual as text (CR LF, so that Notepad shows it),
# and the example folders set for the first COM port.
set(win_programs trevok sulvan prokea zentar)
foreach(sim_command kasa-sim sim-trevok sim-sulvan sim-prokea sim-zentar)
  if(TARGET ${sim_command})
    list(APPEND win_programs ${sim_command})
  endif()
endforeach()
install(TARGETS ${win_programs} RUNTIME DESTINATION .)

set(win_stage ${CMAKE_BINARY_DIR}/package-win)

# docs/*.md (and the README) as .txt with CR LF line ends.
file(GLOB win_manual CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
list(APPEND win_manual ${CMAKE_SOURCE_DIR}/README.md)
foreach(page ${win_manual})
  get_filename_component(page_name ${page} NAME_WE)
  file(READ ${page} page_text)
  string(REPLACE "\r\n" "\n" page_text "${page_text}")
  string(REPLACE "\n" "\r\n" page_text "${page_text}")
  file(WRITE ${win_stage}/manual/${page_name}.txt "${page_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
endforeach()
install(DIRECTORY ${win_stage}/manual/ DESTINATION manual)

# Each driver's example: drv.ini naming COM1 instead of the simulated
# register, and its exchange file.
foreach(driver trevok sulvan prokea zentar)
  set(example ${CMAKE_SOURCE_DIR}/examples/${driver})
  if(NOT EXISTS ${example}/drv.ini)
    continue()
  endif()
  file(READ ${example}/drv.ini ini_text)
  string(REGEX REPLACE "(^|\n)PORT=[^\r\n]*" "\\1PORT=COM1" ini_text "${ini_text}")
  file(WRITE ${win_stage}/examples/${driver}/drv.ini "${ini_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${example}/drv.ini)
  install(FILES ${win_stage}/examples/${driver}/drv.ini DESTINATION examples/${driver})
  file(GLOB exchange_files ${example}/*.DAT)
  list(FILTER exchange_files EXCLUDE REGEX "-sim\\.dat$")
  install(FILES ${exchange_files} DESTINATION examples/${driver})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kasy)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT CPACK_PACKAGE_VERSION)
  set(CPACK_PACKAGE_VERSION 1.0.0)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
