/*
 * Tests readJson and readJsonFile, which refuse input nested deeper than kMaxJsonDepth with a
 * json_parser_error that names the file and line and mentions "nesting". nested builds balanced
 * brackets around an inner text, so nested(2, "1") is "[[1]]". Brackets inside strings, including
 * strings with escaped quotes, do not count toward the depth.
 */
#include "foundation/settings/JsonReader.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "tests/support/Fixtures.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace pt = boost::property_tree;

std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonReader, NestingUpToTheLimitReadsDeeperFailsLikeABrokenText) {
  pt::ptree tree;
  // Exactly kMaxJsonDepth arrays are accepted.
  EXPECT_NO_THROW(readJson(nested(kMaxJsonDepth), tree));
  // The object counts as one level, so the object plus kMaxJsonDepth - 1 arrays is also exactly
  // the limit.
  EXPECT_NO_THROW(readJson(R"({"a": )" + nested(kMaxJsonDepth - 1, "1") + "}", tree));

  // These inputs are never closed, so the error about nesting shows that depth is checked while
  // reading, before the end of the text.
  for (const std::string& text : {nested(kMaxJsonDepth + 1), std::string(200000, '[') /* would overflow the stack */,
                                  "{\"a\":\n" + std::string(200000, '{')}) {
    try {
      readJson(text, tree, "index.json");
      ADD_FAILURE() << "read " << text.size() << " bytes";
    } catch (const pt::json_parser::json_parser_error& e) {
      EXPECT_EQ(e.filename(), "index.json");
      EXPECT_NE(e.message().find("nesting"), std::string::npos) << e.message();
    }
  }
  // The stream overload enforces the same limit.
  std::istringstream deep(std::string(200000, '{'));
  EXPECT_THROW(readJson(deep, tree), pt::json_parser::json_parser_error);
}

TEST(JsonReader, BracketsInsideStringsDoNotCount) {
  const std::string brackets(3 * kMaxJsonDepth, '[');
  pt::ptree tree;
  // The escaped quote in the key "b\"[" and the value "\\", which ends in a backslash, must not
  // end a string early or leave the reader inside one.
  readJson(R"({"a": ")" + brackets + R"(", "b\"[": "\\", "c": ")" + std::string(kMaxJsonDepth, '{') + R"("})", tree);
  EXPECT_EQ(tree.get<std::string>("a"), brackets);
  EXPECT_EQ(tree.get<std::string>("b\"["), "\\");
  // A closing bracket inside a string does not make room for more nesting.
  EXPECT_THROW(readJson(nested(kMaxJsonDepth, R"(["]]]]"])"), tree), pt::json_parser::json_parser_error);
}

TEST(JsonReader, ErrorsNameTheFileAndLine) {
  test::TempRoot root;
  const std::string file = root.home() + "/broken.json";
  const std::pair<std::string, unsigned long> cases[] = {
      {"{\n\"a\": \n" + std::string(200000, '['), 3},  // too deep, from the third line on
      {"{\n\"a\": 1,\n}", 3},                         // broken
  };
  for (const auto& [text, line] : cases) {
    test::writeFile(file, text);
    pt::ptree tree;
    try {
      readJsonFile(file, tree);
      ADD_FAILURE() << text.substr(0, 20);
    } catch (const pt::json_parser::json_parser_error& e) {
      EXPECT_EQ(e.filename(), file);
      EXPECT_EQ(e.line(), line) << text.substr(0, 20);
    }
  }
  pt::ptree tree;
  // A missing file raises the same error type, so callers need only one catch.
  EXPECT_THROW(readJsonFile(root.home() + "/missing.json", tree), pt::json_parser::json_parser_error);
}

}  // namespace
}  // namespace corvalynth
