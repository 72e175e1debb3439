# SPDX-License-Identifier: MIT
# Toolchain for the DOS build: the machine's own gcc/g++ and binutils making
# real-mode code for a 386 or later (gcc -m16: 32-bit code with operand
# prefixes), linked into .COM programs of the tiny model by platform/dos.
# Set PXB_DOS_CXX / PXB_DOS_CC to use clang instead.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

if(NOT PXB_DOS_CXX)
  set(PXB_DOS_CXX g++)
endif()
if(NOT PXB_DOS_CC)
  set(PXB_DOS_CC gcc)
endif()
set(CMAKE_CXX_COMPILER ${PXB_DOS_CXX})
set(CMAKE_C_COMPILER ${PXB_DOS_CC})
set(CMAKE_ASM_COMPILER ${PXB_DOS_CC})

# Nothing can be linked before the runtime exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# clang in freestanding C++ treats main as an ordinary function (a mangled
# name); -nostdinc and -nostdlib keep the host's library out just as well.
if(PXB_DOS_CXX MATCHES "clang")
  set(pxb_dos_stack_flag "-mstack-alignment=4")
  set(pxb_dos_freestanding "")
else()
  set(pxb_dos_stack_flag "-mpreferred-stack-boundary=2")
  set(pxb_dos_freestanding "-ffreestanding")
  set(pxb_dos_link_flags "-no-pie")
endif()
set(PXB_DOS_CODE_FLAGS
  "-m16 -march=i386 -mfpmath=387 ${pxb_dos_stack_flag} ${pxb_dos_freestanding} -nostdinc -fno-pic -fno-pie -fno-stack-protector -fcf-protection=none -fno-common -ffunction-sections -fdata-sections -fno-delete-null-pointer-checks -fno-asynchronous-unwind-tables -fno-unwind-tables -Os")
set(CMAKE_C_FLAGS_INIT "${PXB_DOS_CODE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PXB_DOS_CODE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${pxb_dos_link_flags} -m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noexecstack")
