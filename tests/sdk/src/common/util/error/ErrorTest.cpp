#include "sdk/src/common/util/error/Error.h"

#include <gtest/gtest.h>

namespace corvalynth {
namespace {

const std::wstring kFieldsHeader = L"[ sdk/src/common/util/error/Error.h:35 ]\n";
const std::wstring kMessageHeader = L"[ sdk/src/common/util/error/Error.h:40 ]\n";
const std::wstring kMessageFieldsHeader = L"[ sdk/src/common/util/error/Error.h:49 ]\n";

TEST(Error, EmptyRecordRendersAsItsHeaderOnly) {
  const Error error(Error::Fields{});
  EXPECT_TRUE(error.fields.empty());
  EXPECT_EQ(error.toText(), kFieldsHeader);
  const auto user = error.toUserText();
  EXPECT_EQ(user.summary, L"");
  EXPECT_EQ(user.details, L"- sdk/src/common/util/error/Error.h:35\n\n2.3.0");
  EXPECT_EQ(user.full, L"2.3.0\n" + kFieldsHeader);
  EXPECT_TRUE(Error().empty());
}

TEST(Error, MessageAndFields) {
  const Error error(L"Network error", {{L"HTTP error code", L"404"}});
  EXPECT_EQ(error.toText(), kMessageFieldsHeader + L"Network error\n  HTTP error code: 404\n");
  EXPECT_EQ(Error(L"Just this").toText(), kMessageHeader + L"Just this\n");
  // Fields alone carry no message; a lower-case key is not the message.
  const Error fieldsOnly(Error::Fields{{L"message", L"quiet"}, {L"Message", L"loud"}});
  EXPECT_EQ(fieldsOnly.toText(), kFieldsHeader + L"  message: quiet\nloud\n");
  EXPECT_EQ(fieldsOnly.toUserText().summary, L"loud");
}

TEST(Error, ChainsRenderAsBlocks) {
  Error outer(L"Could not install X.", {{L"id", L"x"}});
  outer.cause = std::make_unique<Error>(L"Network error", Error::Fields{{L"HTTP error code", L"500"}});
  EXPECT_EQ(outer.toText(), kMessageFieldsHeader + L"Could not install X.\n  id: x\n\n" + kMessageFieldsHeader +
                                L"Network error\n  HTTP error code: 500\n");
  const auto user = outer.toUserText();
  EXPECT_EQ(user.summary, L"Could not install X.\nNetwork error");
  EXPECT_EQ(user.details,
            L"- sdk/src/common/util/error/Error.h:49\n  id: x\n\n"
            L"- sdk/src/common/util/error/Error.h:49\n  HTTP error code: 500\n\n2.3.0");
  EXPECT_EQ(user.full, L"2.3.0\n" + outer.toText());
}

TEST(Error, RecordWithoutLocation) {
  const Error error(L"m", nullptr);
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
  copy.cause->fields[0].second = L"changed";
  copy.cause->cause.reset();
  EXPECT_EQ(source.cause->value(L"Message"), L"two");
  EXPECT_TRUE(source.cause->cause);

  Error target(L"target");
  target.cause = std::make_unique<Error>(L"old cause");
  target = Error(L"plain");
  EXPECT_FALSE(target.cause);
  const Error& alias = target;
  target = alias;
  EXPECT_EQ(target.value(L"Message"), L"plain");

  Error moved = std::move(source);
  EXPECT_TRUE(source.fields.empty());
  EXPECT_FALSE(source.cause);
  EXPECT_EQ(moved.toUserText().summary, L"one\ntwo\nthree");
}

TEST(Error, ShortenSourcePath) {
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
