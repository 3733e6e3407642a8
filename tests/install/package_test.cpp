// The library as a game's build meets it: installed into a fresh prefix,
// found by find_package or pkg-config, linked (not loaded by name) and run;
// its exports and their reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install_support.h"
#include "ravozezuz/ravozezuz_api.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using install_test::ReadText;
using install_test::Shell;

// The 35, and those for games.
#define RAVOZEZUZ_NAME(name) #name,
std::set<std::string> HeaderExports() { return {RAVOZEZUZ_EXPORTS(RAVOZEZUZ_NAME)}; }
std::set<std::string> HeaderGameExports() { return {RAVOZEZUZ_GAME_EXPORTS(RAVOZEZUZ_NAME)}; }
#undef RAVOZEZUZ_NAME

// The names the built library exports, each with its version node.
std::set<std::string> LibraryExports(const std::string& log) {
  std::set<std::string> exported;
  if (Shell("readelf -W --dyn-syms '" LIBRARY_FILE "'", log) != 0) return exported;
  std::istringstream lines(ReadText(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, visibility, section, name;
    if (!(fields >> num >> value >> size >> type >> bind >> visibility >> section >> name)) continue;
    if (num == "Num:" || num.back() != ':' || section == "UND" || bind == "LOCAL") continue;
    exported.insert(name);
  }
  return exported;
}

// What a program asks the loader for by a name that mentions the library.
std::vector<std::string> NeededLibrary(const std::string& program, const std::string& log) {
  std::vector<std::string> needed;
  if (Shell("readelf -d '" + program + "'", log) != 0) return needed;
  std::istringstream lines(ReadText(log));
  const std::regex entry(R"(\(NEEDED\).*\[(.*ravozezuz.*)\])");
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, entry)) needed.push_back(match[1]);
  }
  return needed;
}

struct ConsumerCase {
  const char* name;
  // Builds {program} from the sources in {source} against the install in
  // {prefix}, working in {work}.
  const char* build;
};

TEST(Package, ConsumersLinkTheInstalledLibraryAndRunIt) {
  fixture::TempFolder dir("package-test");
  ASSERT_FALSE(dir.path().empty());
  const std::string prefix = dir.Path("prefix");
  ASSERT_EQ(install_test::InstallInto(prefix, dir.Path("install.log")), 0)
      << ReadText(dir.Path("install.log"));

  const std::string pkgConfig = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' pkg-config";
  const std::string source = std::string(SOURCE_DIR) + "/tests/install/consumer";
  const ConsumerCase cases[] = {
      {"find_package", "'" CMAKE_COMMAND "' -S {source} -B {work} -G '" CMAKE_GENERATOR "' -DCMAKE_C_COMPILER='" C_COMPILER
                       "' -DCMAKE_PREFIX_PATH={prefix} && '" CMAKE_COMMAND "' --build {work} && cp {work}/consumer {program}"},
      // Run from the prefix's library folder, as a program built for /usr
      // would be from the system's.
      {"pkg-config", "'" C_COMPILER "' -std=c11 -Wall -Wextra -Wpedantic -Werror {source}/consumer.c -o {program} "
                     "$({pkg-config} --cflags --libs ravozezuz) -Wl,-rpath,$({pkg-config} --variable=libdir ravozezuz)"},
  };
  const std::string version = [&] {
    Shell(pkgConfig + " --modversion ravozezuz", dir.Path("version.txt"));
    std::string v = ReadText(dir.Path("version.txt"));
    return v.substr(0, v.find('\n'));
  }();
  for (const ConsumerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = dir.Path(std::string(c.name) + "-build");
    const std::string program = dir.Path(std::string(c.name) + "-consumer");
    std::string build = c.build;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{pkg-config}", pkgConfig},
                                   {"{source}", "'" + source + "'"}, {"{work}", "'" + work + "'"},
                                   {"{prefix}", "'" + prefix + "'"}, {"{program}", "'" + program + "'"}}) {
      for (size_t at; (at = build.find(from)) != std::string::npos;) build.replace(at, from.size(), to);
    }
    const std::string log = dir.Path(std::string(c.name) + ".log");
    ASSERT_EQ(Shell(build, log), 0) << build << "\n" << ReadText(log);
    // The name the player loads, never a path into the prefix.
    EXPECT_EQ(NeededLibrary(program, log), std::vector<std::string>{"ravozezuz.dll"})
        << ReadText(log);
    // Nothing from the environment helps it find the library.
    ASSERT_EQ(Shell("env -i PATH=/usr/bin:/bin RAVOZEZUZ_AUDIO=null '" + program + "'", log), 0) << ReadText(log);
    EXPECT_EQ(ReadText(log), "ravozezuz " + version + ": initialised, player made, finalized\n");
  }
  // The example a game developer copies builds the way its README says
  // (tests/examples runs it, with media of its own).
  const std::string log = dir.Path("example.log");
  const std::string example = "'" C_COMPILER "' -std=c11 -Wall -Wextra -Wpedantic -Werror '" SOURCE_DIR
                              "/examples/crossfade_and_steer.c' -o '" + dir.Path("crossfade_and_steer") + "' $(" +
                              pkgConfig + " --cflags --libs ravozezuz)";
  EXPECT_EQ(Shell(example, log), 0) << example << "\n" << ReadText(log);
}

// Each export carries the version node of the release that added it: the
// 35 the first, those for games the next; nothing else leaves the library
// (the nodes' own names are the only other defined symbols).
TEST(Package, EveryExportCarriesTheVersionNodeAndNothingElseIsExported) {
  fixture::TempFolder dir("package-test");
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.Path("symbols.txt");
  const std::set<std::string> exported = LibraryExports(log);
  ASSERT_FALSE(exported.empty()) << ReadText(log);
  std::set<std::string> expected{"RAVOZEZUZ_1.0"};
  for (const std::string& name : HeaderExports()) expected.insert(name + "@@RAVOZEZUZ_1.0");
  // The exports for games, from the release that added them.
  for (const std::string& name : HeaderGameExports()) expected.insert({"RAVOZEZUZ_1.1", name + "@@RAVOZEZUZ_1.1"});
  EXPECT_EQ(exported, expected);
}

// A game built with AddressSanitizer that loads and unloads the library
// (levels, tools, hot reload) must not be told of the library's C++ runtime
// at every unload: a static copy inside it allocates its exception pool
// (72 KiB) at each load and loses it at each unload.
TEST(Package, UnloadingTheLibraryLosesNothingOfItsRuntime) {
  fixture::TempFolder dir("package-test");
  ASSERT_FALSE(dir.path().empty());
  const std::string host = dir.Path("reload");
  const std::string log = dir.Path("reload.log");
  ASSERT_EQ(Shell("'" C_COMPILER "' -g -fsanitize=address '" SOURCE_DIR "/tests/install/consumer/reload.c' -o '" +
                      host + "' -ldl",
                  log),
            0)
      << ReadText(log);
  constexpr int kRounds = 10;
  Shell("env -i PATH=/usr/bin:/bin RAVOZEZUZ_AUDIO=null ASAN_OPTIONS=detect_leaks=1 '" + host + "' '" LIBRARY_FILE
        "' " + std::to_string(kRounds),
        log);
  // Whatever else the system's libraries keep, less than one pool in all.
  const std::string report = ReadText(log);
  const std::regex leak(R"(leak of (\d+) byte)");
  long lost = 0;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), leak); it != std::sregex_iterator(); ++it) {
    lost += std::stol((*it)[1]);
  }
  EXPECT_LT(lost, 72 * 1024) << report;
}

TEST(Package, ReferenceHasAnEntryForEveryExportAndNoOther) {
  fixture::TempFolder dir("package-test");
  ASSERT_FALSE(dir.path().empty());
  std::istringstream lines(ReadText(std::string(SOURCE_DIR) + "/docs/reference.md"));
  std::set<std::string> entries;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("### ", 0) == 0) entries.insert(line.substr(4));
  }
  std::set<std::string> exports = HeaderExports();
  exports.merge(HeaderGameExports());
  EXPECT_EQ(entries, exports);
}

}  // namespace
