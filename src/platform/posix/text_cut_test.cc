/*
 * Checks UnitsOfCharacters against a table of byte strings under a UTF-8 locale, since it measures
 * characters by the current LC_CTYPE.
 */
#include "platform/text_cut.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace quarvel::platform {
namespace {

struct CutRow {
  const char* text;
  std::size_t count;
  std::size_t units;
};

TEST(UnitsOfCharacters, CountsWholeUtf8CharactersAndStrayBytesAsOne) {
  // In the last row z breaks the sequence, so E2 and 82 count one byte each: 2 units.
  const CutRow rows[] = {
      {"abc", 2, 2},
      {"abc", 5, 3},
      {"", 1, 0},
      {"a\xC3\xB6z", 2, 3},
      {"\xC3\xB6\xC3\xB6", 1, 2},
      {"\xE2\x82\xAC!", 1, 3},
      {"\xF0\x9F\x98\x80!", 1, 4},
      {"\xFF\xC3\xB6", 1, 1},
      {"\xFF\xC3\xB6", 2, 3},
      {"\xB6z", 1, 1},
      {"a\xC3", 2, 2},
      {"\xE2\x82z", 2, 2},
  };
  // Copied, as a later setlocale may overwrite the text it returned.
  std::string before = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const CutRow& row : rows) {
    EXPECT_EQ(UnitsOfCharacters(row.text, row.count), row.units)
        << "row " << (&row - rows);
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace quarvel::platform
