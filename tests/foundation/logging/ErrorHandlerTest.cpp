/*
 * Tests that ErrorHandler::report writes each error to the log as one WARN block before any
 * errorEvent listener runs. It also checks that errorWithCause records where it is called while
 * the cause keeps its own location, and that callbackBarrier and logExceptionLoggingFailure turn
 * caught exceptions into fixed WARN lines. Tests that read the log create a test::TempRoot first.
 */
#include "foundation/logging/ErrorHandler.h"

#include <gtest/gtest.h>


#include "foundation/logging/CallbackBarrier.h"
#include "foundation/logging/Logging.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(ErrorHandler, ReportLogsOneWarningBlockThenNotifies) {
  test::TempRoot root;
  ErrorHandler handler;
  // The first report carries a cause, so its text spans several lines; the header count at the end
  // checks that they still form one block.
  Error error(L"Could not install X.", {{L"id", L"x"}});
  error.cause = std::make_unique<Error>(L"Network error");
  handler.report(Severity::Recoverable, error);  // nobody listening: only the log

  std::vector<std::pair<Severity, std::wstring>> seen;
  auto owner = boost::make_shared<int>(0);
  handler.errorEvent.connect(owner, [&](Severity s, const Error& e) {
    EXPECT_NE(readLogFile().find(L"Blocked"), std::wstring::npos);  // logged before listeners run
    seen.emplace_back(s, e.value(L"Message"));
  });
  handler.report(Severity::Blocking, Error(L"Blocked"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, Severity::Blocking);
  EXPECT_EQ(seen[0].second, L"Blocked");

  const std::wstring log = readLogFile();
  // The cause's first line starts with "[": the log moves it in by one blank
  // so that only line headers start a line with it.
  std::wstring block = L":WARN] " + error.toText();
  // The first "\n[ " marks where the cause's text begins; replacing those three characters with
  // four inserts the blank that the log adds.
  block.replace(block.find(L"\n[ "), 3, L"\n [ ");
  EXPECT_NE(log.find(block), std::wstring::npos) << log;
  std::size_t headers = 0;
  // The scan restarts one character past each hit, so every header is counted; the two reports
  // give 2, whatever their line count.
  for (std::size_t at = log.find(L":WARN] "); at != std::wstring::npos; at = log.find(L":WARN] ", at + 1)) ++headers;
  EXPECT_EQ(headers, 2u);  // one header per report, however many lines it has
}

TEST(ErrorHandler, AnErrorWithACauseIsRecordedWhereItIsMade) {
  const Error cause(L"Network error", SourceLocation{"server/Request.cpp", "", 7});
  // __LINE__ + 1 is the line of the errorWithCause call, so that call must stay directly below
  // this one.
  const std::uint32_t line = __LINE__ + 1;
  const Error error = errorWithCause(L"Could not install X.", cause);
  // The recorded file is the path from the source root, compared as a C string.
  EXPECT_STREQ(error.location.file, "tests/foundation/logging/ErrorHandlerTest.cpp");
  EXPECT_EQ(error.location.line, line);
  ASSERT_TRUE(error.cause);
  EXPECT_EQ(error.cause->location.line, 7u);
}

TEST(ErrorHandler, ExceptionLogging) {
  test::TempRoot root;
  // The three lambdas throw a message, an empty message and an int that is no std::exception;
  // callbackBarrier must catch all three so that the test goes on.
  callbackBarrier([] { throw std::runtime_error("bad thing"); });
  callbackBarrier([] { throw std::runtime_error(""); });
  callbackBarrier([] { throw 7; });
  // Called directly, it writes its fixed warning line.
  logExceptionLoggingFailure();
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":WARN] Exception caught: bad thing\n"), std::wstring::npos);
  // An empty what() still gives the prefix followed by the newline.
  EXPECT_NE(log.find(L":WARN] Exception caught: \n"), std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] Unknown exception caught!\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] An exception was caught but could not be logged!\n"), std::wstring::npos);
}

}  // namespace
}  // namespace corvalynth
