# 64-bit Windows with Debian's MinGW-w64 toolchain, posix thread model (std::thread and
# std::mutex need it with GCC 12). FOLVANE_WINDOWS_PREFIX is the folder of the cross-built
# libraries that scripts/windows-deps.sh fills and prints.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT FOLVANE_WINDOWS_PREFIX)
  set(FOLVANE_WINDOWS_PREFIX "$ENV{FOLVANE_WINDOWS_PREFIX}")
endif()
if(NOT FOLVANE_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set FOLVANE_WINDOWS_PREFIX to the folder scripts/windows-deps.sh prints")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FOLVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FOLVANE_WINDOWS_PREFIX}
  ${FOLVANE_WINDOWS_PREFIX}/qt5)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds the cross-built libraries and libvips' headers, never the system's.
set(ENV{PKG_CONFIG_LIBDIR}
  "${FOLVANE_WINDOWS_PREFIX}/lib/pkgconfig:${FOLVANE_WINDOWS_PREFIX}/vips/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
# The C and C++ runtimes and winpthreads are linked into each program; Qt's DLLs bring the
# runtime DLLs they were built against.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L${FOLVANE_WINDOWS_PREFIX}/lib")
