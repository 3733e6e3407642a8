// A fresh folder under the system's temporary folder, removed with all it
// holds when the test is done.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fixture {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "davoridud-test") {
    namespace fs = std::filesystem;
    std::random_device random;  // a name no one else picks (mkdtemp is not on Windows)
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(dir, error)) {
        fs::permissions(dir, fs::perms::owner_all, error);
        path_ = dir;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace fixture
