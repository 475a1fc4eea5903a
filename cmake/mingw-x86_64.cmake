# 64-bit Windows build of the same sources, for machines whose Wine can only
# run 64-bit programs. The product itself is the i686 build.
set(QEL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
