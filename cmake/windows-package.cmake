# The Windows package, paydesk-VERSION-win64.zip: the programs with the sample config.ini beside
# them, the sample site and how to start. Made by cpack in the build folder.
install(TARGETS paydesk RUNTIME DESTINATION .)
if(TARGET paydesk-sandbox)
  install(TARGETS paydesk-sandbox RUNTIME DESTINATION .)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/START.txt.in ${CMAKE_BINARY_DIR}/START.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_SOURCE_DIR}/config.ini ${CMAKE_BINARY_DIR}/START.txt DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME paydesk-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
