/*
 * Checks Error records. Each record keeps the source place where it was made, a list of key and
 * value fields with the message under "Message", and an optional owned cause. toText writes a
 * bracketed header and the fields for each record in the chain. toUserText splits the chain into a
 * summary of messages, details of places and fields ending in the version text, and a full text.
 */
#include "sdk/src/common/util/error/Error.h"

#include <gtest/gtest.h>

namespace corvalynth {
namespace {

// Records made at fixed places, so the texts do not move with this file.
constexpr SourceLocation kInstaller{"./../sdk/src/installer/Install.cpp", "", 35};
constexpr SourceLocation kServer{"./../sdk/src/server/Request.cpp", "", 49};
const std::wstring kInstallerHeader = L"[ sdk/src/installer/Install.cpp:35 ]\n";
const std::wstring kServerHeader = L"[ sdk/src/server/Request.cpp:49 ]\n";

TEST(Error, EveryConstructorRecordsItsCallersFileAndLine) {
  // All four records are built on the next line, so each must carry that line number.
  const std::uint32_t line = __LINE__ + 1;
  const Error records[] = {Error(), Error(Error::Fields{}), Error(L"m"), Error(L"m", {{L"k", L"v"}})};
  for (const Error& error : records) {
    EXPECT_EQ(shortenSourcePath(error.location.file), "sdk/src/common/util/error/ErrorTest.cpp");
    EXPECT_EQ(error.location.line, line);
    // rfind at position 0 checks that the text starts with the header.
    EXPECT_EQ(error.toText().rfind(L"[ sdk/src/common/util/error/ErrorTest.cpp:" + std::to_wstring(line) + L" ]\n", 0),
              0u)
        << error.toText();
  }
  // Copies and moves keep the place of the original.
  Error copy = records[2];
  const Error moved = std::move(copy);
  EXPECT_EQ(moved.location.line, line);
}

TEST(Error, EmptyRecordRendersAsItsHeaderOnly) {
  const Error error(Error::Fields{}, kInstaller);
  EXPECT_TRUE(error.fields.empty());
  // With no fields, nothing follows the header. The user details still list the place, then a
  // blank line and 2.3.0.
  EXPECT_EQ(error.toText(), kInstallerHeader);
  const auto user = error.toUserText();
  EXPECT_EQ(user.summary, L"");
  EXPECT_EQ(user.details, L"- sdk/src/installer/Install.cpp:35\n\n2.3.0");
  EXPECT_EQ(user.full, L"2.3.0\n" + kInstallerHeader);
  EXPECT_TRUE(Error().empty());
}

TEST(Error, MessageAndFields) {
  const Error error(L"Network error", {{L"HTTP error code", L"404"}}, kServer);
  // Fields after the message are indented two spaces and written as "key: value".
  EXPECT_EQ(error.toText(), kServerHeader + L"Network error\n  HTTP error code: 404\n");
  EXPECT_EQ(Error(L"Just this", kServer).toText(), kServerHeader + L"Just this\n");
  // Fields alone carry no message; a lower-case key is not the message.
  const Error fieldsOnly(Error::Fields{{L"message", L"quiet"}, {L"Message", L"loud"}}, kInstaller);
  // Keys are case-sensitive, and fields are written in their stored order. "message" is an
  // ordinary indented field, while "Message" is written unindented as the message.
  EXPECT_EQ(fieldsOnly.toText(), kInstallerHeader + L"  message: quiet\nloud\n");
  EXPECT_EQ(fieldsOnly.toUserText().summary, L"loud");
}

TEST(Error, ChainsRenderAsBlocks) {
  Error outer(L"Could not install X.", {{L"id", L"x"}}, kInstaller);
  outer.cause = std::make_unique<Error>(L"Network error", Error::Fields{{L"HTTP error code", L"500"}}, kServer);
  // The cause follows its outer record after a blank line, each record with its own header.
  EXPECT_EQ(outer.toText(), kInstallerHeader + L"Could not install X.\n  id: x\n\n" + kServerHeader +
                                L"Network error\n  HTTP error code: 500\n");
  const auto user = outer.toUserText();
  // The summary joins the messages of the chain with newlines, outermost first.
  EXPECT_EQ(user.summary, L"Could not install X.\nNetwork error");
  EXPECT_EQ(user.details,
            L"- sdk/src/installer/Install.cpp:35\n  id: x\n\n"
            L"- sdk/src/server/Request.cpp:49\n  HTTP error code: 500\n\n2.3.0");
  EXPECT_EQ(user.full, L"2.3.0\n" + outer.toText());
}

TEST(Error, RecordWithoutLocation) {
  const Error error(L"m", SourceLocation{});
  EXPECT_EQ(error.toText(), L"[ :0 ]\nm\n");
  EXPECT_EQ(error.toUserText().details, L"- :0\n\n2.3.0");
}

TEST(Error, CopiesAreDeepAndAssignmentReplacesTheCause) {
  Error source(L"one");
  source.cause = std::make_unique<Error>(L"two");
  source.cause->cause = std::make_unique<Error>(L"three");
  Error copy = source;
  ASSERT_TRUE(copy.cause && copy.cause->cause);
  EXPECT_NE(copy.cause.get(), source.cause.get());
  EXPECT_NE(copy.cause->cause.get(), source.cause->cause.get());
  // fields[0] holds the message. Changing it in the copy must leave the source's cause untouched,
  // which shows the copy reaches every level of the chain.
  copy.cause->fields[0].second = L"changed";
  copy.cause->cause.reset();
  EXPECT_EQ(source.cause->value(L"Message"), L"two");
  EXPECT_TRUE(source.cause->cause);

  Error target(L"target");
  target.cause = std::make_unique<Error>(L"old cause");
  // Assigning a record that has no cause drops the old cause.
  target = Error(L"plain");
  EXPECT_FALSE(target.cause);
  const Error& alias = target;
  // Assigning a record to itself through a reference must leave it intact.
  target = alias;
  EXPECT_EQ(target.value(L"Message"), L"plain");

  Error moved = std::move(source);
  // A move leaves the source with no fields and no cause.
  EXPECT_TRUE(source.fields.empty());
  EXPECT_FALSE(source.cause);
  EXPECT_EQ(moved.toUserText().summary, L"one\ntwo\nthree");
}

TEST(Error, ShortenSourcePath) {
  // Each path keeps its last src or generated component, the one directory before it and
  // everything after. These rows cover leading slashes, dot parts, mixed separators and the empty
  // path.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b/src/c", "b/src/c"},
      {"src/c", "src/c"},
      {"/src/c", "/src/c"},
      {"/x/src/c", "/x/src/c"},
      {"work\\lib\\src\\c", "lib\\src\\c"},
      {"a/b/src/c/d/src/e", "d/src/e"},
      {"w\\src\\x/y/src/z", "y/src/z"},
      {"a/b/generated/x", "b/generated/x"},
      {"./../sdk/src/common/util/error/Error.h", "sdk/src/common/util/error/Error.h"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(shortenSourcePath(path), expected) << path;
}

}  // namespace
}  // namespace corvalynth
