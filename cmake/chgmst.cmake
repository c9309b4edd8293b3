# chgmst_test(NAME SOURCES ... LIBS ...)
# A GoogleTest program registered with CTest. Discovery runs just before the
# tests (not at build time), so test programs are never run by the build.
function(chgmst_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_base GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT T_GUI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    CHGMST_SOURCE_DIR="${CHGMST_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}"
    CHGMST_FIXTURES_DIR="${CHGMST_TEST_PATH_PREFIX}${CHGMST_FIXTURES_DIR}"
    CHGMST_BINARY_DIR="${CHGMST_TEST_PATH_PREFIX}${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
               TIMEOUT 600)
endfunction()

# The files written by an independent implementation of the formats that the
# tests read (tests/fixtures/README.md). A test whose fixture is missing fails.
set(CHGMST_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures" CACHE PATH "test fixtures")

# Folders named at build time, as the test programs see them: under Wine the
# build machine's / is drive Z:, and a test working on drive C: would take
# "/work/..." for C:\work\....
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  set(CHGMST_TEST_PATH_PREFIX "Z:")
else()
  set(CHGMST_TEST_PATH_PREFIX "")
endif()
