/*
 * Fills a table of library entry points through the caller's loader and turns the outcome into a
 * console message. LoadVorbisApi binds first, then prints the result whether or not it succeeded.
 * After a missing export the module handle stays in the table, so ReleaseVorbisApi is still needed
 * to unload it.
 */
#include "binding/vorbis_api.h"

#include "ravozezuz/outside_text.h"
#include "ravozezuz/wide_path.h"

namespace {

constexpr std::wstring_view kLibraryFileName = L"ravozezuz.dll";

template <typename Fn>
bool Bind(const VorbisApi& api, const LibraryLoader& loader, Fn*& field, const char* name) {
  // Fn is deduced from the field, so each address is cast to the signature its own field declares.
  field = reinterpret_cast<Fn*>(loader.findExport(api.module, name));
  return field != nullptr;
}

}  // namespace

BindResult BindVorbisApi(VorbisApi& api, const LibraryLoader& loader) {
  BindResult result;
  api.module = loader.load(kLibraryFileName, &result.loadErrorCode);
  if (!api.module) {
    result.failure = BindResult::Failure::LoadLibrary;
    return result;
  }

  // Stops at the first missing export; the later ones are not looked up.
#define VORBIS_API_BIND(name)                         \
  if (!Bind(api, loader, api.name, #name)) {          \
    result.failure = BindResult::Failure::MissingExport; \
    result.missingExport = #name;                     \
    return result;                                    \
  }
  // Expands to one lookup per export, each returning from this function on null, so the calls
  // below run only with every pointer bound.
  RAVOZEZUZ_EXPORTS(VORBIS_API_BIND)
#undef VORBIS_API_BIND

  const wchar_t* version = api.Vorbis_GetVersionString();
  // Building a std::wstring from a null pointer is undefined, so null becomes empty text.
  result.version = version ? version : L"";
  const wchar_t* buildInfo = api.Vorbis_GetBuildInfo();
  result.buildInfo = buildInfo ? buildInfo : L"";
  return result;
}

std::string BindMessage(const BindResult& result) {
  switch (result.failure) {
    case BindResult::Failure::LoadLibrary:
      // A wide message: the file name is held as wide text.
      return widepath::BytesFromWidePath(std::wstring(L"[ERROR] LoadLibrary 失敗: ") +
                                         std::wstring(kLibraryFileName) + L" (error=" +
                                         std::to_wstring(result.loadErrorCode) + L")\n");
    case BindResult::Failure::MissingExport:
      // The name is a string literal made by the binding macro, so it stays valid after binding
      // returns.
      return std::string("[ERROR] GetProcAddress 失敗: ") + result.missingExport + "\n";
    case BindResult::Failure::None:
      break;
  }
  return "[INFO] ravozezuz.dll ロード成功 (version: " + EscapeOutsideText(result.version.c_str()) +
         ")\n[INFO] ビルド情報: " + EscapeOutsideText(result.buildInfo.c_str()) + "\n";
}

bool LoadVorbisApi(VorbisApi& api, const LibraryLoader& loader, void (*print)(std::string_view utf8)) {
  const BindResult result = BindVorbisApi(api, loader);
  print(BindMessage(result));
  return result.failure == BindResult::Failure::None;
}

void ReleaseVorbisApi(VorbisApi& api, const LibraryLoader& loader) {
  if (api.module) {
    loader.unload(api.module);
    // Makes a second release do nothing; the entry points keep their old addresses and must not be
    // called afterwards.
    api.module = nullptr;
  }
}
