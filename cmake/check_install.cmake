# Installs a build tree into a scratch prefix and checks the result: every
# file lands inside the prefix, the files of the packages are all there, and
# no installed text names the source or the build tree. Run as
#   cmake -DBINARY_DIR=<build dir> -DSOURCE_DIR=<source dir> -DPREFIX=<scratch dir>
#         -P cmake/check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                        ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${_rc}):\n${_out}${_err}")
endif()

set(_failures "")
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]*" _lines "${_out}")
if(NOT _lines)
  message(FATAL_ERROR "cmake --install installed nothing:\n${_out}")
endif()
foreach(_line ${_lines})
  string(REGEX REPLACE "^-- [A-Za-z-]+: " "" _path "${_line}")
  string(FIND "${_path}" "${PREFIX}/" _at)
  if(NOT _at EQUAL 0)
    string(APPEND _failures "installed outside the prefix: ${_path}\n")
  endif()
endforeach()

set(_id io.github.mijotin2.mijotin2)
set(_expected bin/mijotin2 bin/dbftool
    share/mijotin2/recettebase.dbf share/mijotin2/recettebase.dbt share/mijotin2/recettebase.mdx
    share/mijotin2/listecroisee.txt
    share/applications/${_id}.desktop share/metainfo/${_id}.metainfo.xml
    share/icons/hicolor/scalable/apps/${_id}.svg
    share/man/man1/mijotin2.1 share/man/man1/dbftool.1
    share/bash-completion/completions/dbftool)
foreach(_size 16 32 48 64 128 256)
  list(APPEND _expected share/icons/hicolor/${_size}x${_size}/apps/${_id}.png)
endforeach()
foreach(_file ${_expected})
  if(NOT EXISTS ${PREFIX}/${_file})
    string(APPEND _failures "missing: ${_file}\n")
  endif()
endforeach()

# Texts only: the binaries' debug information names the sources by design.
file(GLOB_RECURSE _installed ${PREFIX}/*)
foreach(_file ${_installed})
  if(_file MATCHES "\\.(desktop|xml|svg|txt|1)$" OR _file MATCHES "/completions/")
    file(READ ${_file} _text)
    foreach(_tree ${SOURCE_DIR} ${BINARY_DIR})
      string(FIND "${_text}" "${_tree}" _at)
      if(NOT _at EQUAL -1)
        string(APPEND _failures "${_file} names ${_tree}\n")
      endif()
    endforeach()
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
