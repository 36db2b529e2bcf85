# tavi_library(<folder> [DEPS libs...]): one static library per folder under Tavi/,
# built from every .cpp below it.
function(tavi_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tavi/${folder}/*.cpp")
  set(target tavi_${folder})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} tavi_thirdparty)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} tavi_thirdparty)
  endif()
endfunction()

# tavi_test_folder(<folder> [DEPS libs...]): one GoogleTest executable per test folder.
function(tavi_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE tavi_${folder} ${ARG_DEPS} tavi_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
    "TAVI_SHARED_DIR=${TAVI_SHARED_DIR};TAVI_TEST_TOOLS=${CMAKE_SOURCE_DIR}/tests/tools;QT_QPA_PLATFORM=offscreen;TAVI_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
endfunction()
