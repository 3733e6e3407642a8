// The library's version and build texts (wide, for the version and build
// exports).
#pragma once

namespace rvz {

const wchar_t* VersionText();
// Compiler, build type and the versions of libvorbis and soxr in use, and
// the outputs built in.
const wchar_t* BuildText();

}  // namespace rvz
