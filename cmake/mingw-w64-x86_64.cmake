# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, so that std::thread
# and std::mutex exist). Libraries and headers are looked up only under the roots that the
# scripts name (the cached Qt and GoogleTest), programs on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNEL2_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNEL2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNEL2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNEL2_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VARNEL2_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VARNEL2_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VARNEL2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
