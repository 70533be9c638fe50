# The Debian package's own files: a build configured as package.sh configures
# it (which also checks that the changelog names the program's version)
# installs the manual pages, the copyright, the changelog and lintian's
# overrides, and the manual pages format without a warning from groff.
#   cmake -DSOURCE_DIR=<sources> -DWORK_DIR=<scratch folder> -P check_package_files.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_stderr "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(root ${WORK_DIR}/root)
run("configuring the package build" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
    -DVELLUMARK_SYSTEM_INSTALL=ON -DVELLUMARK_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr)
run("installing the package's files" ${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install ${build} --component package_doc)

set(expected
    usr/share/doc/vellumark/changelog.Debian
    usr/share/doc/vellumark/copyright
    usr/share/lintian/overrides/vellumark
    usr/share/man/man1/tolvax.1
    usr/share/man/man1/vellumark.1)
file(GLOB_RECURSE installed RELATIVE ${root} ${root}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# What lintian runs on every manual page; any output is a warning.
find_program(MAN man)
if(NOT MAN)
  message(FATAL_ERROR "man (man-db) is needed to check the manual pages")
endif()
foreach(page tolvax.1 vellumark.1)
  run("formatting ${page}" ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
      ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${root}/usr/share/man/man1/${page})
  if(NOT run_stderr STREQUAL "")
    message(FATAL_ERROR "groff warns about ${page}:\n${run_stderr}")
  endif()
endforeach()
message(STATUS "package files: ${installed}")
