// The code given when dlopen fails, from what the search would find.
#include "library_search_posix.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, FoldersInSearchOrder) {
  const auto folders = LibrarySearchFolders("/opt/app", "/a::/b");
  ASSERT_GE(folders.size(), 4u);
  // An empty entry in the list means the current folder, so "/a::/b" yields "/a", "." and "/b"
  // after the folder given first.
  EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + 4),
            (std::vector<std::string>{"/opt/app", "/a", ".", "/b"}));
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib"), folders.end());
  // With a null list nothing comes in between, so the first system folder moves up to index 1.
  EXPECT_EQ(LibrarySearchFolders("/opt/app", nullptr)[1], "/lib/x86_64-linux-gnu");
}

TEST(LibrarySearch, CodeFromWhatIsFound) {
  fixture::TempFolder dir("search");
  ASSERT_FALSE(dir.path().empty());
  const fs::path empty = dir.path() / "empty";
  const fs::path holder = dir.path() / "holder";
  fs::create_directories(empty);
  fs::create_directories(holder);
  // Plain text is enough here, because the code depends on a file of that name being there, not on
  // its content.
  std::ofstream(holder / "x.dll") << "text";

  EXPECT_EQ(LoadFailureCode("x.dll", {empty.string()}), 2u);
  EXPECT_EQ(LoadFailureCode("x.dll", {empty.string(), holder.string()}), 8u);
  EXPECT_EQ(LoadFailureCode((holder / "x.dll").string(), {}), 8u) << "a path is not searched";
  // The slash makes the name a path, so the copy in the holder folder does not count and the code
  // stays 2.
  EXPECT_EQ(LoadFailureCode((empty / "x.dll").string(), {holder.string()}), 2u);
}

}  // namespace
}  // namespace platform
