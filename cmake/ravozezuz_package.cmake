# What a program that links ravozezuz.dll (instead of loading it by name, as
# the player does) finds once the library is installed, under any prefix P:
#
#   P/include/ravozezuz/       ravozezuz.h (the exports declared) and
#                              ravozezuz_api.h (their types and contracts)
#   P/LIBDIR/libravozezuz.so   -> ravozezuz.dll, for -lravozezuz at link time
#   P/LIBDIR/ravozezuz.dll     -> the library beside the player, where the
#                              loader finds the name a linked program asks for
#   P/LIBDIR/pkgconfig/ravozezuz.pc
#   P/LIBDIR/cmake/ravozezuz/  find_package(ravozezuz): ravozezuz::ravozezuz
#
# The library keeps its one file, P/lib/davoridud_eravav/ravozezuz.dll, and
# its soname is that file name: a program linked either way records
# "ravozezuz.dll", as the player asks dlopen for, never a path.
# Included from ravozezuz/CMakeLists.txt once the target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ravozezuz)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS ravozezuz EXPORT ravozezuzTargets LIBRARY DESTINATION ${INSTALL_PROGRAM_DIR})
target_include_directories(ravozezuz INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES ${CMAKE_SOURCE_DIR}/include/ravozezuz/ravozezuz.h
              ${CMAKE_SOURCE_DIR}/include/ravozezuz/ravozezuz_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ravozezuz)
install(FILES ${CMAKE_SOURCE_DIR}/docs/reference.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/davoridud-eravav RENAME ravozezuz-reference.md)

# Relative links, made here and installed as links, so that the tree can
# move and DESTDIR (cpack) works.
set(links ${CMAKE_CURRENT_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${links})
file(RELATIVE_PATH library_from_libdir /${CMAKE_INSTALL_LIBDIR} /${INSTALL_PROGRAM_DIR}/ravozezuz.dll)
file(CREATE_LINK ${library_from_libdir} ${links}/ravozezuz.dll SYMBOLIC)
file(CREATE_LINK ravozezuz.dll ${links}/libravozezuz.so SYMBOLIC)
install(FILES ${links}/ravozezuz.dll ${links}/libravozezuz.so DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT ravozezuzTargets NAMESPACE ravozezuz:: DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ravozezuzConfigVersion.cmake
  VERSION ${RAVOZEZUZ_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${packaging}/ravozezuzConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ravozezuzConfigVersion.cmake
  DESTINATION ${package_dir})

# The .pc file names absolute paths, so it is written when the prefix is
# known: at install time (cmake --install --prefix P, or cpack's /usr).
set(pc_template ${packaging}/ravozezuz.pc.in)
set(pc_file ${CMAKE_CURRENT_BINARY_DIR}/ravozezuz.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir ${CMAKE_INSTALL_LIBDIR})
  set(includedir ${CMAKE_INSTALL_INCLUDEDIR})
  set(version ${RAVOZEZUZ_VERSION})
  configure_file(${pc_template} ${pc_file} @ONLY)
  file(INSTALL ${pc_file} DESTINATION \"\${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
