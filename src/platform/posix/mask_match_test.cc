#include "platform/posix/mask_match.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

struct MatchRow {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(MaskMatches, BehavesLikeTheWindowsSearch) {
  const MatchRow rows[] = {
      {"*.exe", "a.exe", true},
      {"*.exe", "A.EXE", true},
      {"*.EXE", "a.exe", true},
      {"*.exe", "a.exe.bak", false},
      {"*.exe", ".exe", true},
      {"*.*", "noext", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".hidden", true},
      {"*", "anything", true},
      {"a.*", "a", true},
      {"a.*", "a.txt", true},
      {"a.*", "ab", false},
      {"?.exe", "x.exe", true},
      {"?.exe", "xy.exe", false},
      {"?.exe", ".exe", false},
      {"?.exe", "\xC3\xB6.exe", true},
      {"??.exe", "\xC3\xB6.exe", false},
      {"?.exe", "\xFF.exe", true},
      {"\xC3\xB6*", "\xC3\xB6l", true},
      {"\xC3\x96*", "\xC3\xB6l", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*a*", "bab", true},
      {"x", "X", true},
      {"x", "xx", false},
      {"", "x", false},
      {"", "", false},
      {"b*.*", "bc", true},
      // The first star takes a whole character, so that the byte after it
      // meets the second one's lead.
      {"*\xC3*\xB6", "\xC3\xB6\xC3\xB6", true},
      // 0xF5 to 0xFF begin no sequence, whatever follows them.
      {"?.exe", "\xF7\x88\xB6.exe", false},
      {"???.exe", "\xF7\x88\xB6.exe", true},
      {"?", "\xFF\xBF\xBF", false},
      // Windows drops a mask's trailing dots and spaces; a "*" they followed
      // takes no dot when the last of them is a dot.
      {"*.", "noext", true},
      {"*.", "a.exe", false},
      {"*.", "a.b.c", false},
      {"*.", ".hidden", false},
      {"*.", "ends.", true},
      {"x.", "x", true},
      {"x.", "X", true},
      {"x.", "x.", true},
      {"x.", "xy", false},
      {"x..", "x", true},
      {"x. ", "x", true},
      {"*.exe ", "a.exe", true},
      {"*.exe.", "a.exe", true},
      {"*.exe.", "a.exe.bak", false},
      {"a*.", "abc", true},
      {"a*.", "abc.d", false},
      {"a*.", "b", false},
      {"**.", "a.b", true},
      {"*. ", "a.b", true},
      {"* .", "a.b", false},
      {"* .", "ab", true},
      {"*.*.", "a.b.c", true},
      {"*.*.", "abc", true},
      {"a.*.", "a", true},
      {"a.*.", "a.b", true},
      {"a.*.", "a.b.c", false},
      {".", "x", false},
      {"..", "x", false},
      {" ", "x", false},
      {"?.", "a", true},
      {"?.", "ab", false},
      // The star before a dot that stays still takes dots.
      {"*.b.", "a.x.b", true},
  };
  for (const MatchRow& row : rows) {
    EXPECT_EQ(MaskMatches(row.mask, row.name), row.matches)
        << "mask " << row.mask << ", name " << row.name;
  }
}

}  // namespace
}  // namespace quarvel::platform
