# mijotin_library(NAME DIR [DEPS ...]): a static library made of every *.cpp of the
# current folder except tests (*_test.cpp) and fuzz targets (*_fuzz.cpp), and a
# GoogleTest executable NAME_tests made of the *_test.cpp files, when there are any.
function(mijotin_library name)
  cmake_parse_arguments(ML "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _src EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ML_DEPS})
  else()  # headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ML_DEPS})
  endif()
  if(MIJOTIN_BUILD_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(_tests)
      add_executable(${name}_tests ${_tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ML_TEST_DEPS} GTest::gtest GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        MIJOTIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MIJOTIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${MIJOTIN_TEST_ENV}")
    endif()
  endif()
endfunction()
