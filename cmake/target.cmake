# The firmware image build: freestanding C++ for the Cortex-A72 at EL3.
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

set(FIRMWARE_CXX_FLAGS
  -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections)

file(GLOB FIRMWARE_ASM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libsrc/standalone/src/*.S)

add_library(boardtest_fw STATIC ${FIRMWARE_SOURCES} ${FIRMWARE_ASM_SOURCES})
target_include_directories(boardtest_fw PUBLIC ${FIRMWARE_INCLUDE_DIRS})
target_compile_options(boardtest_fw PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}>)

enable_testing()
