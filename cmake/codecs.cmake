# The codec libraries as interface targets: codec_vorbisfile, codec_soxr and,
# when available, codec_vorbisenc (test fixtures and demo media).
# On Linux they are the system's; in the Windows cross build the static
# builds that scripts/build-windows-deps.sh leaves in WINDOWS_DEPS_PREFIX.
foreach(codec vorbisfile soxr)
  add_library(codec_${codec} INTERFACE)
endforeach()

if(WIN32)
  set(WINDOWS_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps/prefix CACHE PATH
      "Static Windows builds of libogg, libvorbis and libsoxr (scripts/build-windows-deps.sh)")
  list(APPEND CMAKE_FIND_ROOT_PATH ${WINDOWS_DEPS_PREFIX})
  find_package(Vorbis CONFIG REQUIRED)
  find_path(SOXR_INCLUDE_DIR soxr.h REQUIRED)
  find_library(SOXR_LIBRARY NAMES libsoxr.a soxr REQUIRED)
  target_link_libraries(codec_vorbisfile INTERFACE Vorbis::vorbisfile)
  target_include_directories(codec_soxr INTERFACE ${SOXR_INCLUDE_DIR})
  target_link_libraries(codec_soxr INTERFACE ${SOXR_LIBRARY})
  add_library(codec_vorbisenc INTERFACE)
  target_link_libraries(codec_vorbisenc INTERFACE Vorbis::vorbisenc)
else()
  pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
  target_link_libraries(codec_vorbisfile INTERFACE PkgConfig::VORBISFILE)
  target_link_libraries(codec_soxr INTERFACE PkgConfig::SOXR)
  pkg_check_modules(VORBISENC IMPORTED_TARGET vorbisenc vorbis ogg)
  if(VORBISENC_FOUND)
    add_library(codec_vorbisenc INTERFACE)
    target_link_libraries(codec_vorbisenc INTERFACE PkgConfig::VORBISENC)
  endif()
endif()
