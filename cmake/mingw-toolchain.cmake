# CMake toolchain file: cross-build for 64-bit Windows with Debian's mingw-w64.
#
# The "-posix" compilers use the posix thread model (winpthreads), which gives
# std::thread / std::mutex with GCC 12 (the "-win32" ones do not have them).
# libgcc, libstdc++ and winpthread are linked statically, so the executables
# run (under Wine or on Windows) without any MinGW DLL beside them.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=mingw-toolchain.cmake \
#         -DMINGW_DEPS="$(scripts/build-windows-deps --print-dir)" ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLET}-windres)
set(CMAKE_AR           ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Wine runs the cross-built test executables (used by gtest_discover_tests,
# try_run and add_test with a target as the command).
find_program(MINGW_WINE NAMES wine wine64)
if(MINGW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINGW_WINE})
endif()

# The cached dependencies (wxMSW, SQLite, GoogleTest) built by
# scripts/build-windows-deps; searched for libraries/headers/packages only.
if(MINGW_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH
       ${MINGW_DEPS}/wxmsw ${MINGW_DEPS}/sqlite3 ${MINGW_DEPS}/googletest)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: no libgcc_s_seh-1.dll / libstdc++-6.dll / libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test discovery runs the test executables; doing it when ctest starts rather than
# after each link keeps Wine out of the build itself.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
