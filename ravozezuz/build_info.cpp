#include "build_info.h"

#include <soxr.h>
#include <vorbis/codec.h>

#include <mutex>
#include <set>
#include <string>

#include "output/output.h"
#include "ravozezuz/wide_path.h"

#ifndef RAVOZEZUZ_VERSION
#define RAVOZEZUZ_VERSION "0.0.0"
#endif
#ifndef RAVOZEZUZ_BUILD_TYPE
#define RAVOZEZUZ_BUILD_TYPE "unknown"
#endif

namespace rvz {

namespace {

std::string Compiler() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown compiler";
#endif
}

// libsoxr names itself "libsoxr-0.1.3".
std::string SoxrVersion() {
  std::string v = soxr_version();
  if (v.rfind("libsoxr-", 0) == 0) v = v.substr(8);
  return v;
}

std::string MakeBuildText() {
  // libvorbis names itself "Xiph.Org libVorbis 1.3.7".
  std::string vorbis = vorbis_version_string();
  if (const size_t at = vorbis.find("libVorbis "); at != std::string::npos) vorbis = vorbis.substr(at + 10);
  return Compiler() + ", " RAVOZEZUZ_BUILD_TYPE ", libvorbis " + vorbis + ", soxr " + SoxrVersion() +
         ", outputs " + OutputNames();
}

}  // namespace

const wchar_t* VersionText() {
  static const std::wstring text = widepath::WidePathFromBytes(RAVOZEZUZ_VERSION);
  return text.c_str();
}

const wchar_t* BuildText(const std::string& playing) {
  static const std::string base = MakeBuildText();
  static const std::wstring baseText = widepath::WidePathFromBytes(base);
  if (playing.empty()) return baseText.c_str();
  // Every text handed out is kept: a caller may still hold an older one.
  // Few differ (the outputs' buffer sizes are steps).
  static std::mutex mutex;
  static std::set<std::wstring> texts;
  std::lock_guard lock(mutex);
  return texts.insert(widepath::WidePathFromBytes(base + "; playing through " + playing)).first->c_str();
}

}  // namespace rvz
