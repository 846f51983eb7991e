#include "platform/command_line_split.h"

#include <cstddef>

namespace quarvel::platform {
namespace {

constexpr char16_t kQuote = u'"';

class Cursor {
 public:
  explicit Cursor(std::u16string_view text) : text_(text) {}

  // The code unit at the position, or NUL at the end: the command line is a
  // NUL-terminated string, and a NUL inside the view ends it just the same.
  char16_t At(std::size_t ahead = 0) const {
    std::size_t index = position_ + ahead;
    return index < text_.size() ? text_[index] : u'\0';
  }
  void Advance(std::size_t count = 1) { position_ += count; }

 private:
  std::u16string_view text_;
  std::size_t position_ = 0;
};

bool IsSeparator(char16_t unit) { return unit >= 0x0001 && unit <= 0x0020; }

// A pair of quotes where a token would begin is dropped with the separators,
// so it yields no token.
void SkipSeparators(Cursor& cursor) {
  for (;;) {
    if (IsSeparator(cursor.At())) {
      cursor.Advance();
    } else if (cursor.At() == kQuote && cursor.At(1) == kQuote) {
      cursor.Advance(2);
    } else {
      return;
    }
  }
}

void TakeQuotedStretch(Cursor& cursor, std::u16string& token) {
  cursor.Advance();
  while (cursor.At() != u'\0' && cursor.At() != kQuote) {
    token.push_back(cursor.At());
    cursor.Advance();
  }
  if (cursor.At() == kQuote) cursor.Advance();
}

std::u16string TakeToken(Cursor& cursor) {
  std::u16string token;
  while (cursor.At() > 0x0020) {
    if (cursor.At() == kQuote) {
      TakeQuotedStretch(cursor, token);
    } else {
      token.push_back(cursor.At());
      cursor.Advance();
    }
  }
  return token;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line) {
  std::vector<std::u16string> tokens;
  Cursor cursor(command_line);
  for (;;) {
    SkipSeparators(cursor);
    std::u16string token = TakeToken(cursor);
    if (token.empty()) return tokens;
    tokens.push_back(std::move(token));
  }
}

}  // namespace quarvel::platform
