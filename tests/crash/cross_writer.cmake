# The writer's single-thread crash tests on ARM and ARM64: the writer and its signal handler built by
# Debian's cross compilers into static programs (tests/crash/cross), which crash_tests runs under qemu-user
# and whose dumps it reads. Without a cross compiler the program is not built; without the emulator the
# test is skipped.
set(CRASH_CROSS_SOURCES
  ${PROJECT_SOURCE_DIR}/crash/minidump_writer.cpp
  ${PROJECT_SOURCE_DIR}/crash/exception_handler.cpp
  ${PROJECT_SOURCE_DIR}/engine/signal_stack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/crash/cross/writer_crash.cpp)
set(CRASH_CROSS_HEADERS
  ${PROJECT_SOURCE_DIR}/crash/minidump_writer.h
  ${PROJECT_SOURCE_DIR}/crash/include/crash/exception_handler.h
  ${PROJECT_SOURCE_DIR}/engine/include/engine/signal_stack.h
  ${PROJECT_SOURCE_DIR}/engine/include/engine/log.h)
foreach(arch arm arm64)
  if(arch STREQUAL "arm")
    set(triplet arm-linux-gnueabihf)
    set(qemu qemu-arm)
  else()
    set(triplet aarch64-linux-gnu)
    set(qemu qemu-aarch64)
  endif()
  string(TOUPPER ${arch} ARCH)
  find_program(CRASH_CROSS_CXX_${ARCH} ${triplet}-g++)
  find_program(CRASH_QEMU_${ARCH} ${qemu})
  set(program "")
  if(CRASH_CROSS_CXX_${ARCH})
    set(program ${CMAKE_BINARY_DIR}/bin/writer_crash_${arch})
    add_custom_command(OUTPUT ${program}
      COMMAND ${CRASH_CROSS_CXX_${ARCH}} -std=c++17 -O1 -g -static -pthread -Wall -Wextra -Werror
              -I${PROJECT_SOURCE_DIR}/crash/include -I${PROJECT_SOURCE_DIR}/crash
              -I${PROJECT_SOURCE_DIR}/engine/include ${CRASH_CROSS_SOURCES} -o ${program}
      DEPENDS ${CRASH_CROSS_SOURCES} ${CRASH_CROSS_HEADERS}
      COMMENT "Cross-building the minidump writer's crash program for ${arch}"
      VERBATIM)
    add_custom_target(writer_crash_${arch} ALL DEPENDS ${program})
    add_dependencies(crash_tests writer_crash_${arch})
  endif()
  set(emulator "")
  if(CRASH_QEMU_${ARCH})
    set(emulator ${CRASH_QEMU_${ARCH}})
  endif()
  target_compile_definitions(crash_tests PRIVATE
    CRASH_CROSS_PROGRAM_${ARCH}="${program}" CRASH_CROSS_EMULATOR_${ARCH}="${emulator}")
endforeach()
