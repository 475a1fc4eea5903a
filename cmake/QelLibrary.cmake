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
  # compiled in batches, a program reads them once per batch. Names private to
  # a test file must then differ from those of the other files of its folder.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QEL_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  # A fixture in an anonymous namespace is no fault in a file that is
  # compiled inside a batch.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name} PRIVATE ${ARGN} qel_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
