# The firmware image build: freestanding C++ for the Cortex-A72 at EL3,
# linked with the start-up modules into boardtest.elf at 0xFFFC0000.
# Optimised for size: the image lives in the 256 KiB on-chip memory, most of
# it translation tables, and keeps its code + data small.
set(CMAKE_CXX_FLAGS_RELEASE "-Os")
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Debug information (-g) for gdb on the image core (--gdb): sources, locals
# and backtraces; it changes no byte that is loaded.
set(FIRMWARE_CXX_FLAGS
  -g -Os -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -fno-pie
  # Address 0 is DDR on this board: a load from it is a real access, not a
  # null dereference to be turned into a trap.
  -fno-delete-null-pointer-checks)

set(STANDALONE_DIR ${CMAKE_SOURCE_DIR}/libsrc/standalone/src)
set(LINKER_SCRIPT ${STANDALONE_DIR}/lscript.ld)
file(GLOB FIRMWARE_ASM_SOURCES CONFIGURE_DEPENDS ${STANDALONE_DIR}/*.S)

# The word copy's memory side is Normal memory, used only with the MMU on
# and SCTLR_EL3.A clear, where the core takes unaligned word and half-word
# accesses: built without strict alignment, it copies each word with one
# 32-bit access at any alignment (see kov_mem.cpp). The rest of the image
# keeps strict alignment for the code that runs with the MMU off and for
# Device memory.
set_source_files_properties(${STANDALONE_DIR}/kov_mem.cpp PROPERTIES COMPILE_OPTIONS -mno-strict-align)

# Every firmware object once; the archive and the image are both made of it.
add_library(boardtest_obj OBJECT ${FIRMWARE_SOURCES} ${FIRMWARE_ASM_SOURCES})
target_include_directories(boardtest_obj PUBLIC ${FIRMWARE_INCLUDE_DIRS})
target_compile_options(boardtest_obj PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}> $<$<COMPILE_LANGUAGE:ASM>:-g>)

add_library(boardtest_fw STATIC $<TARGET_OBJECTS:boardtest_obj>)

# The image. Linked by the C driver so that no C++ runtime library comes in;
# picolibc supplies the C library (init/fini arrays, exit) and the start
# files are ours (-nostartfiles drops picolibc's crt0).
add_executable(boardtest $<TARGET_OBJECTS:boardtest_obj>)
set_target_properties(boardtest PROPERTIES
  OUTPUT_NAME boardtest SUFFIX .elf LINKER_LANGUAGE C LINK_DEPENDS ${LINKER_SCRIPT})
set(BOARDTEST_MAP ${CMAKE_BINARY_DIR}/boardtest.map)
set(BOARDTEST_BIN ${CMAKE_BINARY_DIR}/boardtest.bin)
target_link_options(boardtest PRIVATE
  -static -no-pie -nostartfiles -T ${LINKER_SCRIPT}
  -Wl,-Map=${BOARDTEST_MAP} -Wl,--gc-sections -Wl,--no-warn-rwx-segments
  -Wl,--fatal-warnings)
set_target_properties(boardtest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_custom_command(TARGET boardtest POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:boardtest> ${BOARDTEST_BIN}
  COMMAND ${CMAKE_SIZE} $<TARGET_FILE:boardtest>
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/footprint.py
          --nm ${CMAKE_NM} --readelf ${CMAKE_READELF} $<TARGET_FILE:boardtest>
  BYPRODUCTS ${BOARDTEST_BIN} ${BOARDTEST_MAP}
  COMMENT "boardtest.elf: binary image and footprint in the on-chip memory"
  VERBATIM)

enable_testing()

# A probe of the register access routines, compiled like the firmware and
# inspected by the image tests.
add_library(io_probe OBJECT ${CMAKE_SOURCE_DIR}/tests/image/io_probe.cpp)
target_include_directories(io_probe PRIVATE ${FIRMWARE_INCLUDE_DIRS})
target_compile_options(io_probe PRIVATE ${FIRMWARE_CXX_FLAGS})

# Image tests: the built ELF read with the cross binutils.
set(IMAGE_TESTS debug_info entry_and_vectors boot_sequence dcache_walk dcache_disable sections footprint translation_tables no_runtime_bloat io_access mem_copy_widths)
foreach(check ${IMAGE_TESTS})
  add_test(NAME image_${check}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py ${check}
            --elf $<TARGET_FILE:boardtest> --probe $<TARGET_OBJECTS:io_probe>
            --objdump ${CMAKE_OBJDUMP} --readelf ${CMAKE_READELF} --nm ${CMAKE_NM}
            --footprint ${CMAKE_SOURCE_DIR}/tools/footprint.py)
endforeach()

# The start-up modules run for real on an emulated Cortex-A72 board when
# QEMU is installed: boot_probe.elf is start-up plus a reporting main.
set(STARTUP_SOURCES
  ${STANDALONE_DIR}/boot.S ${STANDALONE_DIR}/asm_vectors.S ${STANDALONE_DIR}/kov-crt0.S
  ${STANDALONE_DIR}/translation_table.S ${STANDALONE_DIR}/vectors.cpp
  ${STANDALONE_DIR}/kov_exception.cpp ${STANDALONE_DIR}/kov_assert.cpp)
# A probe image: start-up plus a main of the tests' own, linked as the
# firmware is, into build/target/probe/NAME.elf.
function(add_probe_image name source)
  add_executable(${name} ${source} ${STARTUP_SOURCES})
  target_include_directories(${name} PRIVATE ${FIRMWARE_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}> $<$<COMPILE_LANGUAGE:ASM>:-g>)
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINKER_LANGUAGE C
    LINK_DEPENDS ${LINKER_SCRIPT} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/probe)
  target_link_options(${name} PRIVATE
    -static -no-pie -nostartfiles -T ${LINKER_SCRIPT}
    -Wl,--gc-sections -Wl,--no-warn-rwx-segments -Wl,--fatal-warnings)
endfunction()
add_probe_image(boot_probe ${CMAKE_SOURCE_DIR}/tests/image/boot_probe.cpp)

# Probe images that each do one thing the board punishes (a misaligned
# device access, a stack overrun or a read below the stack, a read of a
# vacant address, in main or in a template, a wfi nothing can end), run by
# the image tests on boardtest-sim's instruction-level core.
set(FAULT_PROBES misaligned stack vacant stack_read wfi template wxn wfi_pending wfi_enabled wfi_group_off wfi_pmr wfi_asleep)
foreach(probe ${FAULT_PROBES})
  string(TOUPPER ${probe} PROBE_DEFINE)
  add_probe_image(fault_probe_${probe} ${CMAKE_SOURCE_DIR}/tests/image/fault_probe.cpp PROBE_${PROBE_DEFINE}=1)
endforeach()

# A probe that takes every exception the core takes and prints what the
# handler found (tests/image/core_probe.py).
add_probe_image(core_probe ${CMAKE_SOURCE_DIR}/tests/image/core_probe.cpp)
# It cleans the data cache before it turns the MMU off.
target_sources(core_probe PRIVATE ${STANDALONE_DIR}/kov_cache.cpp)
# Polls of the debug channel with no host: one the core may skip, one it
# must run in full (tests/image/image_skip.py).
add_probe_image(poll_probe ${CMAKE_SOURCE_DIR}/tests/image/poll_probe.cpp)
# Delays' counter loops to deadlines a tick apart (image_skip).
add_probe_image(delay_probe ${CMAKE_SOURCE_DIR}/tests/image/delay_probe.cpp)
# Polls of a device register that never changes: one the core may skip, one
# with a store in its body and one of a register whose reads pop a FIFO,
# which it must run in full.
set(DEVICE_POLL_PROBES steady store fifo)
foreach(probe ${DEVICE_POLL_PROBES})
  string(TOUPPER ${probe} PROBE_DEFINE)
  add_probe_image(device_poll_probe_${probe} ${CMAKE_SOURCE_DIR}/tests/image/device_poll_probe.cpp PROBE_${PROBE_DEFINE}=1)
endforeach()

# One DMA read of the flash through the OSPI driver, its buffer on a line of
# its own or off the line boundary beside a variable the core writes during
# the read (tests/image/image_dma.py): the driver's and the cache code's own
# objects, from the firmware's archive.
set(DMA_PROBES "on\;64\;0" "head\;8\;0" "tail\;72\;160")
foreach(probe ${DMA_PROBES})
  list(GET probe 0 name)
  list(GET probe 1 buffer)
  list(GET probe 2 neighbour)
  add_probe_image(dma_probe_${name} ${CMAKE_SOURCE_DIR}/tests/image/dma_probe.cpp
    PROBE_BUFFER=${buffer}U PROBE_NEIGHBOUR=${neighbour}U)
  target_link_libraries(dma_probe_${name} PRIVATE boardtest_fw)
endforeach()

# The image on boardtest-sim's instruction-level core: the twins (the
# sandbox build and the image agree on one board) and the probes that
# fault. They need the optimised simulator
# (build/sim, made by the test command first); without it they are skipped.
set(BOARDTEST_SIM ${CMAKE_SOURCE_DIR}/build/sim/boardtest-sim CACHE FILEPATH "boardtest-sim for the image tests")
add_test(NAME image_twins
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/twins.py --skip-missing ${BOARDTEST_SIM} $<TARGET_FILE:boardtest>)
add_test(NAME image_fault_probes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_faults.py ${BOARDTEST_SIM} ${CMAKE_BINARY_DIR}/probe)
add_test(NAME image_core_probe
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/core_probe.py ${BOARDTEST_SIM}
          ${CMAKE_BINARY_DIR}/probe/core_probe.elf ${CMAKE_NM})
# The board image altered as a fault would alter it: a hole in its tables,
# the .bss clear skipped, an entry or a segment outside the on-chip memory.
add_test(NAME image_altered
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_altered.py ${BOARDTEST_SIM}
          $<TARGET_FILE:boardtest> ${CMAKE_NM} ${CMAKE_OBJDUMP})
# The data caches as the firmware meets them: no hazard by default, a DDR
# fault they hide, the range invalidation and the disable's clean removed.
add_test(NAME image_cache
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_cache.py ${BOARDTEST_SIM}
          $<TARGET_FILE:boardtest> ${CMAKE_NM})
# A DMA buffer on its own lines or sharing one with a variable the core
# writes during the read: as built and with the range invalidation made
# invalidate-only, the variable's write and the DMA's data as the caches
# leave them, the hazards named and the exit status.
add_test(NAME image_dma
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_dma.py ${BOARDTEST_SIM}
          ${CMAKE_BINARY_DIR}/probe ${CMAKE_NM})
# The failure campaign on the sandbox build and on the image, case by case.
add_test(NAME image_campaign_twins
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/campaign_twins.py ${BOARDTEST_SIM} $<TARGET_FILE:boardtest>)
# Poll loops skipped or not, the same run to the byte.
add_test(NAME image_skip
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_skip.py ${BOARDTEST_SIM}
          $<TARGET_FILE:boardtest> ${CMAKE_BINARY_DIR}/probe)
# The same signal twice at once (GNU timeout, a kill of a process and its
# group) ends the image's run as one does, its reports written.
add_test(NAME image_signals
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/sim_junit.py ${BOARDTEST_SIM} --image $<TARGET_FILE:boardtest>)
# The sandbox build's list of what each wait's accesses cost in the core's
# instructions is what this image measures.
add_test(NAME image_poll_costs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/poll-costs.py --check ${BOARDTEST_SIM} $<TARGET_FILE:boardtest>)
# gdb on the image core (--gdb), driven by gdb-multiarch in batch mode and by
# a bare protocol client; skipped without gdb-multiarch (scripts/deps.sh).
add_test(NAME image_gdb_session
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/gdb_session.py ${BOARDTEST_SIM}
          $<TARGET_FILE:boardtest> ${CMAKE_BINARY_DIR}/probe ${CMAKE_NM})
set_tests_properties(image_twins image_fault_probes image_core_probe image_altered image_cache image_dma image_skip
  image_campaign_twins image_poll_costs image_signals image_gdb_session PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77)
# The image core's exceptions, refusals and stops once more on the
# simulator built with the sanitizers (build/sandbox): a leak or overrun
# on those paths fails them.
set(BOARDTEST_SIM_CHECKED ${CMAKE_SOURCE_DIR}/build/sandbox/boardtest-sim CACHE FILEPATH
    "boardtest-sim built with the sanitizers, for the image tests")
add_test(NAME image_fault_probes_sanitized
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_faults.py ${BOARDTEST_SIM_CHECKED} ${CMAKE_BINARY_DIR}/probe)
add_test(NAME image_core_probe_sanitized
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/core_probe.py ${BOARDTEST_SIM_CHECKED}
          ${CMAKE_BINARY_DIR}/probe/core_probe.elf ${CMAKE_NM})
add_test(NAME image_altered_sanitized
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/image_altered.py ${BOARDTEST_SIM_CHECKED}
          $<TARGET_FILE:boardtest> ${CMAKE_NM} ${CMAKE_OBJDUMP})
add_test(NAME image_gdb_session_sanitized
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/gdb_session.py ${BOARDTEST_SIM_CHECKED}
          $<TARGET_FILE:boardtest> ${CMAKE_BINARY_DIR}/probe ${CMAKE_NM})
set_tests_properties(image_fault_probes_sanitized image_core_probe_sanitized image_altered_sanitized
  image_gdb_session_sanitized PROPERTIES
  TIMEOUT 1800 SKIP_RETURN_CODE 77)

find_program(QEMU_SYSTEM_AARCH64 qemu-system-aarch64)
if(QEMU_SYSTEM_AARCH64)
  # The emulated board is searched for once and kept in the build tree.
  add_test(NAME image_boot_run
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/run_boot_probe.py
            --qemu ${QEMU_SYSTEM_AARCH64} --cache ${CMAKE_BINARY_DIR}/qemu-machine.txt
            $<TARGET_FILE:boot_probe>)
  set_tests_properties(image_boot_run PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # A machine named in the environment that QEMU lacks is one line, not a run.
  add_test(NAME image_boot_run_unknown_machine
    COMMAND ${CMAKE_COMMAND} -E env BOARDTEST_QEMU_MACHINE=no-such-machine
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/run_boot_probe.py
            --qemu ${QEMU_SYSTEM_AARCH64} $<TARGET_FILE:boot_probe>)
  set_tests_properties(image_boot_run_unknown_machine PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^boot run failed: BOARDTEST_QEMU_MACHINE names 'no-such-machine', which [^\n]+ does not have\n$")
else()
  message(STATUS "qemu-system-aarch64 not found: the start-up run test is not registered")
endif()
