#pragma once

#include <cstddef>
#include <string_view>

namespace corvalynth::ui {

// A forward cursor over text it does not own, reading word and punctuation
// tokens: a run of letters, digits and the caller's extra word characters,
// or one other character ("*/", "//" and "/*" are two-character tokens).
// Blanks before a token are skipped, counting line feeds.
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  // The next token (empty at the end); unless peeking, moves past it.
  std::string_view next(bool peek = false, std::string_view extraWordCharacters = {});
  // Searches from the position; when found, the token start is the match
  // and the position just after it. An empty string is found at once.
  bool find(std::string_view needle);
  // The span from an opening token to its matching closing token (nesting
  // counted), moving past it; empty, with nothing moved, when the next token
  // is not the opening one or the closing one never comes. Unless comments
  // are disregarded, tokens inside "//" and "/* */" comments do not count.
  std::string_view extractBalanced(std::string_view open, std::string_view close, bool disregardComments);

  std::size_t tokenStart() const { return tokenStart_; }
  std::size_t position() const { return position_; }
  std::size_t line() const { return line_; }
  void skipBlanks();
  // The text from the position to the end.
  std::string_view rest() const { return text_.substr(position_); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::size_t tokenStart_ = 0;
  std::size_t position_ = 0;
  std::size_t line_ = 0;
};

}  // namespace corvalynth::ui
