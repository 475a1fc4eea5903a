# One static library per subsystem; sources are globbed so that adding a file
# pair to a folder needs no build edit. A folder with a win32/ or posix/
# subfolder gets the one matching the target.
function(qel_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(EXISTS ${dir}/${QEL_BACKEND})
    file(GLOB _backend CONFIGURE_DEPENDS ${dir}/${QEL_BACKEND}/*.cpp)
    list(APPEND _srcs ${_backend})
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

function(qel_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
  set(_all "")
  foreach(d ${A_DIRS})
    qel_sources(_s ${d})
    list(APPEND _all ${_s})
  endforeach()
  if(_all)
    add_library(${name} STATIC ${_all})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# One test executable per folder of tests/unit; under the win32 preset ctest runs
# it through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so one Wine start per folder.
function(qel_unit_test name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  # GoogleTest's headers cost a test file more to compile than its own code:
  # compiled in batches of eight, a program reads them once per batch. Names
  # private to a test file must then differ from those of the other files of
  # its folder. Only the folder's own files are batched: a program's sources
  # that are added to it later compile one by one, as in the product.
  set(_i 0)
  foreach(_src ${_srcs})
    math(EXPR _batch "${_i} / 8")
    set_source_files_properties(${_src} PROPERTIES UNITY_GROUP ${name}_${_batch})
    math(EXPR _i "${_i} + 1")
  endforeach()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QEL_UNITY_TESTS} UNITY_BUILD_MODE GROUP)
  # A fixture in an anonymous namespace is no fault in a file that is
  # compiled inside a batch.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name} PRIVATE ${ARGN} qel_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
