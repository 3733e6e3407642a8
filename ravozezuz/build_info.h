// The library's version and build texts (wide, for the version and build
// exports).
#pragma once

#include <string>

namespace rvz {

const wchar_t* VersionText();
// Compiler, build type and the versions of libvorbis and soxr in use, and
// the outputs built in; then, when `playing` is not empty, "; playing
// through " and it. A text once returned stays valid and unchanged.
const wchar_t* BuildText(const std::string& playing);

}  // namespace rvz
