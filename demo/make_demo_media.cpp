// Writes the demo's BGM and SE into a folder: make_demo_media <out-dir>
#include <cstdio>
#include <string>

#include "demo_music.h"
#include "ogg_fixture.h"

namespace {

// The path goes to stdout only once its file is written, so stdout lists finished files and stderr
// the failures.
bool Write(const std::string& path, const fixture::OggLink& link, float quality) {
  std::string error;
  if (!fixture::WriteOggVorbis(path, {link}, &error, quality)) {
    std::fprintf(stderr, "make_demo_media: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_media <out-dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The && stops at the first failure: without the BGM, the SE is neither synthesised nor written,
  // and the exit code is 1.
  const bool ok = Write(dir + "/demo_bgm.ogg", demo::SynthesizeBgm(), 0.5f) &&
                  Write(dir + "/demo_se.ogg", demo::SynthesizeSe(), 0.6f);
  return ok ? 0 : 1;
}
