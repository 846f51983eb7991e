# Cross-builds the same sources as a 64-bit Windows program with mingw-w64.
# It ships beside the 32-bit program as quarvel64.exe, and it is the one that
# runs the Windows tests under 64-bit Wine, also on machines that cannot run
# 32-bit x86 programs, where the 32-bit build's tests cannot start.
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
