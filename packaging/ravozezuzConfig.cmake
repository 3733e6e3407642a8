# find_package(ravozezuz): the imported target ravozezuz::ravozezuz, the
# shared library with its include folder (#include <ravozezuz/ravozezuz.h>).
include(${CMAKE_CURRENT_LIST_DIR}/ravozezuzTargets.cmake)
