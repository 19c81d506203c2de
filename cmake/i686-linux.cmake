# 32-bit x86 Linux on an x86-64 host, with the host's multilib compilers (Debian's
# g++-multilib); the Makefile selects it:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
# The -m32 flags are part of the compiler detection, so CMake records the target as it is: a
# 4-byte pointer and an i686 processor. The compilers are the usual choice (CC, CXX or
# CMAKE_CXX_COMPILER), g++ or clang++ alike.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# A classic flat 32-bit program: the timed loops call each routine by its absolute address and
# the routines address their tables absolutely.
set(CMAKE_C_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_ASM_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -no-pie")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
