# Installs the build into STAGE with DESTDIR under the prefix /usr/local, as
# `make install DESTDIR=...` does (stripped), checks what arrived, then runs
# the uninstall script as `make uninstall DESTDIR=...` does and checks that
# nothing is left.
file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr/local --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(program ${STAGE}/usr/local/bin/brickpaths)
set(manual ${STAGE}/usr/local/share/man/man1/brickpaths.1.gz)
set(documents ${STAGE}/usr/local/share/doc/brickpaths)
foreach(path ${program} ${manual} ${documents}/copyright ${documents}/changelog.gz
             ${documents}/changelog.Debian.gz ${documents}/examples/queries.txt)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${program} --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
string(FIND "${version}" "brickpaths ${VERSION}\n" version_at)
if(NOT status EQUAL 0 OR NOT version_at EQUAL 0 OR NOT version MATCHES "MIT")
  message(FATAL_ERROR "the installed program says \"${version}\" (exit ${status})")
endif()
execute_process(COMMAND ${READELF} -S ${program} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR sections MATCHES "\\.symtab" OR sections MATCHES "\\.debug")
  message(FATAL_ERROR "the installed program is not stripped")
endif()
file(READ ${documents}/copyright copyright)
if(NOT copyright MATCHES "^Format: .*\nLicense: Expat\n Permission is hereby granted")
  message(FATAL_ERROR "the installed copyright file is not the licence: ${copyright}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DPREFIX=/usr/local -P ${BUILD_DIR}/uninstall.cmake
                RESULT_VARIABLE status OUTPUT_QUIET)
file(GLOB_RECURSE left ${STAGE}/*)
if(NOT status EQUAL 0 OR left OR EXISTS ${documents})
  message(FATAL_ERROR "uninstall (exit ${status}) left: ${left}")
endif()
file(REMOVE_RECURSE ${STAGE})
