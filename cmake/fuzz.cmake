# libFuzzer targets, built with clang when it is there (Debian's clang-14
# and libclang-rt-14-dev): the printing engine and the gdb server's packet
# reader.
find_program(CLANGXX NAMES clang++-14 clang++)
if(CLANGXX)
  # The fuzzer NAME built from SOURCES (the target first) with FLAGS, run for
  # 30 s from the seed CORPUS with inputs of up to MAX_LEN bytes; new inputs
  # go to the build tree.
  function(add_fuzzer name corpus max_len)
    cmake_parse_arguments(F "" "" "SOURCES;DEPENDS;FLAGS" ${ARGN})
    set(exe ${CMAKE_BINARY_DIR}/${name})
    add_custom_command(
      OUTPUT ${exe}
      COMMAND ${CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
              ${F_FLAGS} ${F_SOURCES} -o ${exe}
      DEPENDS ${F_SOURCES} ${F_DEPENDS}
      COMMENT "Building the fuzzer ${name}")
    add_custom_target(${name}_target ALL DEPENDS ${exe})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name} COMMAND ${exe} -max_total_time=30 -max_len=${max_len}
             -timeout=10 ${CMAKE_BINARY_DIR}/${name}_corpus ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  endfunction()

  set(STANDALONE ${CMAKE_SOURCE_DIR}/libsrc/standalone/src)
  add_fuzzer(fuzz_printf ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus 256
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_printf.cpp ${STANDALONE}/kov_printf.cpp
    DEPENDS ${STANDALONE}/kov_printf.h
    FLAGS -DBOARDTEST_SANDBOX=1 -I${STANDALONE})
  # From the bytes of a connection (sandbox/image/gdb_packet.cpp).
  add_fuzzer(fuzz_gdb_packet ${CMAKE_SOURCE_DIR}/tests/fuzz/gdb_corpus 8192
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_gdb_packet.cpp ${CMAKE_SOURCE_DIR}/sandbox/image/gdb_packet.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/sandbox/image/gdb_packet.h
    FLAGS -I${CMAKE_SOURCE_DIR}/sandbox)
else()
  message(STATUS "clang++ not found: the fuzzers are not built")
endif()
