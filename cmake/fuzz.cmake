# A libFuzzer target for the printing engine, built with clang when it is
# there (Debian's clang-14 and libclang-rt-14-dev).
find_program(CLANGXX NAMES clang++-14 clang++)
if(CLANGXX)
  set(FUZZ_PRINTF ${CMAKE_BINARY_DIR}/fuzz_printf)
  add_custom_command(
    OUTPUT ${FUZZ_PRINTF}
    COMMAND ${CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DBOARDTEST_SANDBOX=1 -I${CMAKE_SOURCE_DIR}/libsrc/standalone/src
            ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_printf.cpp
            ${CMAKE_SOURCE_DIR}/libsrc/standalone/src/kov_printf.cpp -o ${FUZZ_PRINTF}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_printf.cpp ${CMAKE_SOURCE_DIR}/libsrc/standalone/src/kov_printf.cpp
            ${CMAKE_SOURCE_DIR}/libsrc/standalone/src/kov_printf.h
    COMMENT "Building the printing-engine fuzzer")
  add_custom_target(fuzz_printf_target ALL DEPENDS ${FUZZ_PRINTF})
  # Bounded run from the seed corpus; new inputs go to the build tree.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_corpus)
  add_test(NAME fuzz_printf COMMAND ${FUZZ_PRINTF} -max_total_time=30 -max_len=256
           -timeout=10 ${CMAKE_BINARY_DIR}/fuzz_corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
  set_tests_properties(fuzz_printf PROPERTIES TIMEOUT 120)
  # The gdb server's packet reader (sandbox/image/gdb_packet.cpp), from the
  # bytes of a connection.
  set(FUZZ_GDB_PACKET ${CMAKE_BINARY_DIR}/fuzz_gdb_packet)
  add_custom_command(
    OUTPUT ${FUZZ_GDB_PACKET}
    COMMAND ${CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR}/sandbox
            ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_gdb_packet.cpp
            ${CMAKE_SOURCE_DIR}/sandbox/image/gdb_packet.cpp -o ${FUZZ_GDB_PACKET}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_gdb_packet.cpp ${CMAKE_SOURCE_DIR}/sandbox/image/gdb_packet.cpp
            ${CMAKE_SOURCE_DIR}/sandbox/image/gdb_packet.h
    COMMENT "Building the gdb packet reader's fuzzer")
  add_custom_target(fuzz_gdb_packet_target ALL DEPENDS ${FUZZ_GDB_PACKET})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_gdb_corpus)
  add_test(NAME fuzz_gdb_packet COMMAND ${FUZZ_GDB_PACKET} -max_total_time=30 -max_len=8192
           -timeout=10 ${CMAKE_BINARY_DIR}/fuzz_gdb_corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/gdb_corpus)
  set_tests_properties(fuzz_gdb_packet PROPERTIES TIMEOUT 120)
else()
  message(STATUS "clang++ not found: the fuzzers are not built")
endif()
