# Cross-compiles Quotarion for 64-bit Windows with Debian's Clang and lld, against
# the same mingw-w64 headers and libraries as the GCC build (cmake/mingw-w64-x86_64.cmake).
# A second compiler finds what one lets pass: GCC extensions, warnings GCC never
# gives, undefined behaviour one optimiser happens to hide.
#
# Clang does not find the posix flavour of the mingw-w64 GCC by itself (its folder
# is named "12-posix", not a version), so its C++ library is named here: the
# libstdc++ headers, the folder holding libstdc++.a and libgcc, and winpthread,
# which that libstdc++ is built on. The sysroot keeps the host's /usr/include out.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUOTARION_MINGW_PREFIX x86_64-w64-mingw32)
set(QUOTARION_MINGW_SYSROOT /usr/${QUOTARION_MINGW_PREFIX})
find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUOTARION_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${QUOTARION_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${QUOTARION_MINGW_PREFIX})

# The posix mingw-w64 GCC's own library folder: newest first, so a later Debian
# release (13-posix, ...) is found as well.
file(GLOB QUOTARION_GCC_DIRS LIST_DIRECTORIES true "/usr/lib/gcc/${QUOTARION_MINGW_PREFIX}/*-posix")
list(SORT QUOTARION_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QUOTARION_GCC_DIRS 0 QUOTARION_GCC_DIR)
if(NOT EXISTS "${QUOTARION_GCC_DIR}/include/c++")
    message(FATAL_ERROR "No posix mingw-w64 GCC found under /usr/lib/gcc/${QUOTARION_MINGW_PREFIX}: "
                        "run scripts/setup.sh (package g++-mingw-w64-x86-64-posix)")
endif()

set(QUOTARION_CLANG_FLAGS "--sysroot=${QUOTARION_MINGW_SYSROOT}")
set(CMAKE_C_FLAGS_INIT "${QUOTARION_CLANG_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUOTARION_CLANG_FLAGS} -isystem ${QUOTARION_GCC_DIR}/include/c++ -isystem ${QUOTARION_GCC_DIR}/include/c++/${QUOTARION_MINGW_PREFIX} -isystem ${QUOTARION_GCC_DIR}/include/c++/backward")
set(QUOTARION_CLANG_LINK "-fuse-ld=lld -L${QUOTARION_GCC_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QUOTARION_CLANG_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QUOTARION_CLANG_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QUOTARION_CLANG_LINK}")
set(CMAKE_C_STANDARD_LIBRARIES "-lpthread" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH ${QUOTARION_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The emulator (Wine with a per-build prefix) is set by the top-level CMakeLists.txt.
