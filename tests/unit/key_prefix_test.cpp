#include "platform/windows/key_prefix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Normalize(const std::vector<int>& codes) {
  platform::KeyPrefixState state;
  std::vector<int> out;
  for (int code : codes) out.push_back(platform::NormalizeKeyCode(state, code));
  return out;
}

TEST(WindowsKeyPrefix, BothPrefixesReachThePlayerAs224) {
  struct Case {
    std::vector<int> in, out;
  } cases[] = {
      {{0, 72}, {224, 72}},    // keypad up
      {{0, 80}, {224, 80}},    // keypad down
      {{0, 75}, {224, 75}},    // keypad left
      {{0, 77}, {224, 77}},    // keypad right
      {{224, 77}, {224, 77}},  // cursor right
      {{0, 59}, {224, 59}},    // F1: the player drops the second code
  };
  for (const Case& c : cases) EXPECT_EQ(Normalize(c.in), c.out);
}

TEST(WindowsKeyPrefix, TheCodeAfterAPrefixPassesUnchanged) {
  // A second code that looks like a prefix is not one; the code after it is
  // a key of its own again.
  EXPECT_EQ(Normalize({224, 0, 0, 72}), (std::vector<int>{224, 0, 224, 72}));
  EXPECT_EQ(Normalize({0, 224, 77}), (std::vector<int>{224, 224, 77}));
}

TEST(WindowsKeyPrefix, OrdinaryKeysPassUnchanged) {
  EXPECT_EQ(Normalize({77, 80, 72, 75, 27, 113, 32}),
            (std::vector<int>{77, 80, 72, 75, 27, 113, 32}));
}

}  // namespace
