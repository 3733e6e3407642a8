#include "binding/vorbis_api.h"

#include <string>
#include <string_view>

#include "binding/outside_text.h"
#include "platform/console.h"
#include "platform/library_loader.h"
#include "ravozezuz/wide_path.h"

namespace {

constexpr std::wstring_view kLibraryFileName = L"ravozezuz.dll";

void Print(std::string_view utf8) {
  platform::WriteText(utf8);
  platform::FlushOutput();
}

// Wide messages are held as wide text and shown as UTF-8.
void PrintWide(std::wstring_view wide) { Print(widepath::BytesFromWidePath(wide)); }

template <typename Fn>
bool Bind(const VorbisApi& api, Fn*& field, const char* name) {
  field = reinterpret_cast<Fn*>(platform::FindExport(api.module, name));
  if (field) return true;
  Print(std::string("[ERROR] GetProcAddress 失敗: ") + name + "\n");
  return false;
}

}  // namespace

bool LoadVorbisApi(VorbisApi& api) {
  const platform::LoadedLibrary loaded = platform::LoadDynamicLibrary(kLibraryFileName);
  api.module = loaded.module;
  if (!api.module) {
    PrintWide(std::wstring(L"[ERROR] LoadLibrary 失敗: ") + std::wstring(kLibraryFileName) +
              L" (error=" + std::to_wstring(loaded.errorCode) + L")\n");
    return false;
  }

  // Stops at the first missing export; the later ones are not looked up.
#define VORBIS_API_BIND(name) \
  if (!Bind(api, api.name, #name)) return false;
  RAVOZEZUZ_EXPORTS(VORBIS_API_BIND)
#undef VORBIS_API_BIND

  Print("[INFO] ravozezuz.dll ロード成功 (version: " +
        EscapeOutsideText(api.Vorbis_GetVersionString()) + ")\n");
  Print("[INFO] ビルド情報: " + EscapeOutsideText(api.Vorbis_GetBuildInfo()) + "\n");
  return true;
}

void ReleaseVorbisApi(VorbisApi& api) {
  if (api.module) {
    platform::FreeDynamicLibrary(api.module);
    api.module = nullptr;
  }
}
