# Cross-building tavorn.exe for 64-bit Windows on a Debian host with mingw-w64.
#
# The -posix compiler variant is used: its C++ library has std::thread and std::mutex,
# which GoogleTest needs.  Everything links statically, so that tavorn.exe imports only
# KERNEL32 and msvcrt.  CTest runs every test binary through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVORN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVORN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVORN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVORN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVORN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TAVORN_WINE NAMES wine wine64)
if(TAVORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVORN_WINE})
endif()
