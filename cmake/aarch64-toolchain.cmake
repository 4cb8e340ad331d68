# Cross toolchain for the board: Debian's aarch64 GNU toolchain with picolibc
# as the C library, no operating system.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "")
set(CMAKE_NM aarch64-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_SIZE aarch64-linux-gnu-size CACHE FILEPATH "")
set(CMAKE_READELF aarch64-linux-gnu-readelf CACHE FILEPATH "")

# Compiler checks link a test program; a bare-metal toolchain cannot.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(BOARDTEST_CPU_FLAGS "-mcpu=cortex-a72 -mstrict-align --specs=picolibc.specs")
set(CMAKE_C_FLAGS_INIT "${BOARDTEST_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BOARDTEST_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${BOARDTEST_CPU_FLAGS}")
