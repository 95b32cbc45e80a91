# Shared part of the MinGW-w64 toolchain files; Q8_MINGW_TRIPLE names the target.
#
# The library is built with the win32 thread model, whose runtime needs no
# DLL of its own (the library uses the Win32 calls for its locks).  The test
# programs may choose the posix model (-DQ8_MINGW_THREAD_MODEL=posix) for the
# std::mutex and std::thread that GoogleTest and the tests use; the compiler
# is named explicitly either way, whatever the system's default alternative.
if(NOT Q8_MINGW_THREAD_MODEL)
  set(Q8_MINGW_THREAD_MODEL win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES Q8_MINGW_THREAD_MODEL)

set(CMAKE_C_COMPILER ${Q8_MINGW_TRIPLE}-gcc-${Q8_MINGW_THREAD_MODEL})
set(CMAKE_CXX_COMPILER ${Q8_MINGW_TRIPLE}-g++-${Q8_MINGW_THREAD_MODEL})
set(CMAKE_RC_COMPILER ${Q8_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${Q8_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${Q8_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${Q8_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
