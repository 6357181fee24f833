/*
 * Splits text into word and punctuation tokens and extracts balanced spans such as a brace block.
 * next and extractBalanced work on a copy of the scanner and copy it back only when not peeking or
 * on success. A peek or a failed extraction therefore leaves the position, the token start and the
 * line count untouched.
 */
#include "ui/widgets/TextScanner.h"

namespace corvalynth::ui {
namespace {

bool isBlank(char c) {
  // These are the blanks isspace accepts in the "C" locale, tested without consulting the process
  // locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isWordCharacter(char c, std::string_view extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

}  // namespace

void TextScanner::skipBlanks() {
  while (position_ < text_.size() && isBlank(text_[position_])) {
    if (text_[position_] == '\n') ++line_;
    ++position_;
  }
}

std::string_view TextScanner::next(bool peek, std::string_view extraWordCharacters) {
  TextScanner scan = *this;
  scan.skipBlanks();
  const std::size_t start = scan.position_;
  std::size_t end = start;
  if (start < text_.size()) {
    const char c = text_[start];
    if (isWordCharacter(c, extraWordCharacters)) {
      while (end < text_.size() && isWordCharacter(text_[end], extraWordCharacters)) ++end;
    } else {
      end = start + 1;
      if (end < text_.size()) {
        const std::string_view pair = text_.substr(start, 2);
        // Only these pairs form two-character tokens; any other punctuation is a single character,
        // so "**" gives two tokens.
        if (pair == "*/" || pair == "//" || pair == "/*") end = start + 2;
      }
    }
  }
  if (!peek) {
    *this = scan;
    tokenStart_ = start;
    position_ = end;
  }
  return text_.substr(start, end - start);
}

bool TextScanner::find(std::string_view needle) {
  const std::size_t at = text_.find(needle, position_);
  if (at == std::string_view::npos) return false;
  tokenStart_ = at;
  position_ = at + needle.size();
  return true;
}

std::string_view TextScanner::extractBalanced(std::string_view open, std::string_view close, bool disregardComments) {
  TextScanner scan = *this;
  // The underscore joins words here, so a name like a_b is one token and is never matched as a or
  // b.
  if (scan.next(false, "_") != open) return {};
  const std::size_t start = scan.tokenStart_;
  bool inLineComment = false;
  bool inBlockComment = false;
  std::size_t commentLine = 0;
  for (int depth = 1; depth > 0;) {
    const std::string_view token = scan.next(false, "_");
    if (token.empty()) return {};
    if (!disregardComments) {
      // A line comment ends at the first token on a later line, because line_ advances while the
      // blanks before that token are skipped. In "{ a // }\n }" the "}" after "//" is ignored and
      // the last "}" closes the span.
      if (inLineComment && scan.line_ != commentLine) inLineComment = false;
      if (inLineComment || inBlockComment) {
        if (inBlockComment && token == "*/") inBlockComment = false;
        continue;
      }
      if (token == "//") {
        inLineComment = true;
        commentLine = scan.line_;
        continue;
      }
      if (token == "/*") {
        inBlockComment = true;
        continue;
      }
    }
    if (token == close) {
      --depth;
    } else if (token == open) {
      ++depth;
    }
  }
  *this = scan;
  // The span runs from the opening token to just past the closing one, and tokenStart becomes the
  // span's start.
  tokenStart_ = start;
  return text_.substr(start, position_ - start);
}

}  // namespace corvalynth::ui
