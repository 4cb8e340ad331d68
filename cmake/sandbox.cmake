# The sandbox build: the firmware sources on the host, with the emulated
# board under them, the tests and the benchmarks.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

if(BOARDTEST_SANITIZE)
  set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SANITIZE_FLAGS})
  add_link_options(${SANITIZE_FLAGS})
endif()

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)
enable_testing()

# The firmware, one archive. Its main is renamed so the host programs keep
# their own entry.
add_library(firmware STATIC ${FIRMWARE_SOURCES})
target_include_directories(firmware PUBLIC ${FIRMWARE_INCLUDE_DIRS})
target_compile_definitions(firmware PUBLIC BOARDTEST_SANDBOX=1)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS main=board_main)

# The emulated board: its core (sandbox/core) and one folder per board part.
# An object library, so that every board part's static registration reaches
# each program. boardtest-sim's command line (sandbox/cli) is the program's own.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sandbox/*/*.cpp)
list(FILTER SIM_SOURCES EXCLUDE REGEX "/sandbox/cli/")
file(GLOB CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sandbox/cli/*.cpp)
add_library(sim OBJECT ${SIM_SOURCES})
target_include_directories(sim PUBLIC ${CMAKE_SOURCE_DIR}/sandbox ${FIRMWARE_INCLUDE_DIRS})
target_compile_definitions(sim PUBLIC BOARDTEST_SANDBOX=1)

add_executable(boardtest-sim ${CLI_SOURCES})
target_link_libraries(boardtest-sim PRIVATE sim firmware)

# One test program per suite.
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/test_*.cpp)
add_library(testsupport OBJECT ${CMAKE_SOURCE_DIR}/tests/support/scenario.cpp ${CMAKE_SOURCE_DIR}/tests/support/delays.cpp)
target_link_libraries(testsupport PUBLIC sim GTest::gtest)
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE testsupport sim firmware GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

# boardtest-sim from the command line: exit codes and one-line errors; its
# JUnit report checked against the result word.
add_test(NAME sim_cli COMMAND ${CMAKE_SOURCE_DIR}/tests/sim_cli.sh $<TARGET_FILE:boardtest-sim>)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME sim_junit COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/sim_junit.py $<TARGET_FILE:boardtest-sim>)

include(cmake/fuzz.cmake)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
  foreach(src ${BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/support/delays.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PRIVATE sim firmware benchmark::benchmark)
  endforeach()
endif()
