# Checks that includes run one way between the layers: each folder below may
# include only the folders on its line (and the standard library). Run as
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
# Tests (*_test.cpp) may build their fixtures with any layer; the rest,
# test helpers and fuzz targets included, keep to the rule.
set(_allowed_db       "db")
set(_allowed_dbf_io    "db;dbf/io")
set(_allowed_dbf_table "db;dbf/io;dbf/table")
set(_allowed_dbf_expr  "db;dbf/io;dbf/table;dbf/expr")
set(_allowed_dbf_index "db;dbf/io;dbf/table;dbf/expr;dbf/index")
set(_allowed_dbf       "db;dbf/io;dbf/table;dbf/expr;dbf/index;dbf")
set(_allowed_recipes   "db;dbf/io;dbf/table;dbf/expr;dbf/index;dbf;recipes")

set(_failures "")
foreach(_layer db dbf/io dbf/table dbf/expr dbf/index dbf recipes)
  string(REPLACE "/" "_" _key "${_layer}")
  set(_allowed "${_allowed_${_key}}")
  file(GLOB _files ${ROOT}/${_layer}/*.cpp ${ROOT}/${_layer}/*.h)
  list(FILTER _files EXCLUDE REGEX "_test\\.cpp$")
  foreach(_file ${_files})
    file(STRINGS ${_file} _includes REGEX "^#include \"")
    foreach(_line ${_includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" _inc "${_line}")
      get_filename_component(_dir "${_inc}" DIRECTORY)
      if(_dir STREQUAL "")
        continue()  # generated files found through the include path
      endif()
      list(FIND _allowed "${_dir}" _at)
      if(_at EQUAL -1)
        file(RELATIVE_PATH _rel ${ROOT} ${_file})
        list(APPEND _failures "${_rel} includes ${_inc}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "includes against the layer order:\n  ${_text}")
endif()
