# Library helpers. Every library under Tavi/ is made with tavi_add_library (or
# tavi_library for a whole folder), which also checks its includes against the
# layer rules (cmake/check_layers.py) before anything of it compiles.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAVI_LAYER_CHECKER "${CMAKE_SOURCE_DIR}/cmake/check_layers.py")

# tavi_check_layers(<target> files...): the target's objects wait for a check of
# the files' includes; a broken rule fails the build naming file, line and rule.
function(tavi_check_layers target)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.layers.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${TAVI_LAYER_CHECKER}" --root "${CMAKE_SOURCE_DIR}"
            --stamp "${stamp}" ${ARGN}
    DEPENDS "${TAVI_LAYER_CHECKER}" ${ARGN}
    COMMENT "Checking the layer rules of ${target}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_layers)
endfunction()

# tavi_precompile(<target> <layer> [TEST]): precompiled headers for what nearly
# every file of the layer parses anyway: the standard library, OpenCV's core
# (the Image port exposes it) from the platform up, Qt's widget headers from the
# kit up, and GoogleTest in tests. Off by default: measured on the sanitized
# build, parsing is a small share of a file's cost and loading a 100-200 MB
# header image per file cost about as much as it saved.
option(TAVI_PCH "Precompile the heavy third-party headers" OFF)
function(tavi_precompile target layer)
  if(NOT TAVI_PCH)
    return()
  endif()
  set(headers <algorithm> <chrono> <expected> <functional> <memory> <optional> <string> <string_view> <vector>)
  if(NOT layer STREQUAL "base")
    list(APPEND headers <opencv2/core.hpp>)
  endif()
  list(FIND TAVI_LAYERS "${layer}" index)
  list(FIND TAVI_LAYERS kit kit_index)
  if(index GREATER_EQUAL kit_index)
    list(APPEND headers <QObject> <QString> <QWidget> <QPainter> <QImage> <QTimer>)
  endif()
  if(ARGN STREQUAL "TEST")
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tavi_add_library(<target> SOURCES files... [HEADERS files...] [DEPS libs...]
#                  [PRIVATE_DEPS libs...])
# A static library (an interface library when there are no sources). DEPS are
# public (their headers appear in ours), PRIVATE_DEPS only used inside; pass the
# third-party targets (tavi_3p_*) the code itself includes.
function(tavi_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES} ${ARG_HEADERS})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE ${ARG_HEADERS})
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
  tavi_check_layers(${target} ${ARG_SOURCES} ${ARG_HEADERS})
endfunction()

# tavi_library(<folder> [DEPS libs...] [PRIVATE_DEPS libs...]): the library
# tavi_<folder> of everything below Tavi/<folder>. Only the app may link the
# Linux adapters (tavi_platform_linux); the test doubles (tavi_platform_fakes)
# belong to tests alone.
function(tavi_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT folder IN_LIST TAVI_LAYERS)
    message(FATAL_ERROR "Tavi/${folder} is not a layer: add it to TAVI_LAYERS in CMakeLists.txt")
  endif()
  foreach(dep ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    if(dep STREQUAL "tavi_platform_fakes" OR (dep STREQUAL "tavi_platform_linux" AND NOT folder STREQUAL "app"))
      message(FATAL_ERROR "tavi_${folder} must not link ${dep}: subsystems use the ports only; "
                          "the app links the adapters and tests link the doubles")
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tavi/${folder}/*.cpp")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tavi/${folder}/*.hpp")
  tavi_add_library(tavi_${folder} SOURCES ${sources} HEADERS ${headers}
                   DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(sources)
    tavi_precompile(tavi_${folder} ${folder})
  endif()
endfunction()

# tavi_test_folder(<folder> [DEPS libs...]): one GoogleTest executable per test
# folder. Tests in tests/<folder>/x11/ make their own Qt application on the X
# server (not the offscreen one the folder's widget tests share): they get an
# executable of their own, test_<folder>_x11.
function(tavi_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  set(x11_sources ${sources})
  list(FILTER sources EXCLUDE REGEX "/tests/${folder}/x11/")
  list(FILTER x11_sources INCLUDE REGEX "/tests/${folder}/x11/")
  if(sources)
    tavi_test_executable(test_${folder} ${folder} "${sources}" "${ARG_DEPS}")
  endif()
  if(x11_sources)
    tavi_test_executable(test_${folder}_x11 ${folder} "${x11_sources}" "${ARG_DEPS}")
  endif()
endfunction()

function(tavi_test_executable target folder sources deps)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE tavi_${folder} ${deps} tavi_testsupport GTest::gmock GTest::gtest_main)
  tavi_precompile(${target} ${folder} TEST)
  # The app's tests run the real program and its graph against the session's
  # one Secret Service, under the app's own item names: they take turns, or
  # one test's start-up would change another's stored items mid-test.
  set(lock)
  if(folder STREQUAL "app")
    set(lock RESOURCE_LOCK tavi_app_keyring)
  endif()
  # Only the shared folder goes through the environment: gtest_discover_tests
  # flattens a list-valued property, so a second variable would never arrive.
  # Everything else the tests need has a compiled-in default (tests/CMakeLists.txt).
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${lock} ENVIRONMENT "TAVI_SHARED_DIR=${TAVI_SHARED_DIR}")
endfunction()
