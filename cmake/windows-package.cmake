# The Windows package, paydesk-VERSION-win64.zip, made by cpack in the build folder. Its one folder
# is paydesk\ whatever the version, so that a newer package unpacks over an older one. It holds no
# config.ini, which could replace the merchant's: config.sample.ini, which start-paydesk.cmd
# copies to config.ini only where none is. Beside the programs: the sample site, how to start, and
# the merchant's guide in Markdown and HTML.
set(PAYDESK_PACKAGE_FOLDER paydesk)
install(TARGETS paydesk RUNTIME DESTINATION ${PAYDESK_PACKAGE_FOLDER})
if(TARGET paydesk-sandbox)
  install(TARGETS paydesk-sandbox RUNTIME DESTINATION ${PAYDESK_PACKAGE_FOLDER})
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/START.txt.in ${CMAKE_BINARY_DIR}/START.txt
  @ONLY NEWLINE_STYLE CRLF)
# cmd.exe misreads labels in a batch file with bare line feeds.
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/start-paydesk.cmd
  ${CMAKE_BINARY_DIR}/start-paydesk.cmd @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/config.ini ${CMAKE_BINARY_DIR}/config.sample.ini
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/START.txt ${CMAKE_BINARY_DIR}/start-paydesk.cmd
  ${CMAKE_BINARY_DIR}/config.sample.ini DESTINATION ${PAYDESK_PACKAGE_FOLDER})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web DESTINATION ${PAYDESK_PACKAGE_FOLDER})

# The guide, rendered by Debian's cmark-gfm (scripts/package-windows installs it).
find_program(PAYDESK_CMARK_GFM cmark-gfm)
find_package(Python3 COMPONENTS Interpreter)
if(PAYDESK_CMARK_GFM AND Python3_Interpreter_FOUND)
  set(guide ${CMAKE_BINARY_DIR}/guide)
  file(GLOB guide_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md
       ${CMAKE_SOURCE_DIR}/docs/examples/*)
  add_custom_command(OUTPUT ${guide}/GUIDE.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${guide}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/windows/render_guide.py
            ${PAYDESK_CMARK_GFM} ${CMAKE_SOURCE_DIR} ${guide}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/render_guide.py ${guide_sources}
            ${CMAKE_SOURCE_DIR}/deploy/nginx/paydesk.conf
    COMMENT "Rendering the merchant's guide")
  add_custom_target(guide ALL DEPENDS ${guide}/GUIDE.html)
  install(DIRECTORY ${guide}/ DESTINATION ${PAYDESK_PACKAGE_FOLDER})
else()
  message(WARNING "cmark-gfm or Python 3 not found: the package will hold no guide")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME paydesk-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
