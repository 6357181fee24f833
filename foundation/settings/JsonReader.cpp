/*
 * Guards the property tree's recursive JSON reader. Every entry point sends its text to readJson,
 * which first scans the bracket depth and then parses. A parse error is thrown again with the
 * source name attached. Streams and files are read whole into a string first.
 */
#include "foundation/settings/JsonReader.h"

#include "foundation/files/FileSystem.h"

// The JSON parser includes boost/bind.hpp, which otherwise announces its
// deprecated global placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvalynth {

namespace pt = boost::property_tree;

void checkJsonNesting(const std::string& text, const std::string& source) {
  int depth = 0;
  unsigned long line = 1;
  bool inString = false;
  bool escaped = false;
  // Counts lines for the error, and tracks strings so that brackets inside them, or after an
  // escaped quote, are not counted.
  for (const char c : text) {
    if (c == '\n') ++line;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // Example: 101 nested '[' throw at the 101st, before the reader can recurse.
        if (++depth > kMaxJsonDepth) {
          throw pt::json_parser_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", source,
                                      line);
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;  // an unmatched bracket is the reader's to report
        break;
      default:
        break;
    }
  }
}

void readJson(const std::string& text, pt::ptree& tree, const std::string& source) {
  checkJsonNesting(text, source);
  std::istringstream in(text);
  try {
    pt::read_json(in, tree);
  } catch (const pt::json_parser_error& e) {
    // With no source, the reader's own error already fits; otherwise it is rebuilt to name the
    // source, keeping the message and line.
    if (source.empty()) throw;
    throw pt::json_parser_error(e.message(), source, e.line());
  }
}

void readJson(std::istream& in, pt::ptree& tree, const std::string& source) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failed read throws here rather than parsing a partial text.
  if (in.bad()) throw pt::json_parser_error("read error", source, 0);
  readJson(text, tree, source);
}

void readJsonFile(const std::string& path, pt::ptree& tree) {
  // Opened without blocking: a FIFO planted at the name reads as unopenable.
  boost::system::error_code error;
  const std::string text = readWholeFile(path, error);
  if (error) throw pt::json_parser_error("cannot open file", path, 0);
  readJson(text, tree, path);
}

}  // namespace corvalynth
