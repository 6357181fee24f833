#include "server/HTTPRequestTask.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Fixtures.h"

namespace corvalynth {
namespace {

constexpr char kFile[] = "files/pattern.bin";
constexpr std::size_t kSize = 100000;

class HTTPRequest : public test::ServerTest {
 protected:
  HTTPRequest() { servePattern(kFile, kSize); }

  boost::shared_ptr<HTTPRequestTask> run(const std::string& path = kFile) {
    auto task = boost::make_shared<HTTPRequestTask>(url(path));
    task->execute();
    return task;
  }

  std::size_t requestCount() const { return server->requestsFor(kFile).size(); }
};

std::size_t openDescriptors() {
  std::size_t count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
  return count;
}

TEST_F(HTTPRequest, FinishedRequestsHoldNoConnectionButKeepTheirAnswer) {
  server->script(kFile, R"({"status": 404, "body": "<html>gone</html>", "times": 1})");
  const auto failed = run();
  const std::size_t before = openDescriptors();
  std::vector<boost::shared_ptr<HTTPRequestTask>> finished;
  for (int i = 0; i < 40; ++i) finished.push_back(run());
  // Every request is still held, none of them by a descriptor.
  EXPECT_LE(openDescriptors(), before);
  for (const auto& task : finished) {
    EXPECT_FALSE(task->holdsTransfer());
    EXPECT_EQ(task->state(), TaskState::done);
  }
  const auto& last = finished.back();
  EXPECT_EQ(last->responseCode(), 200);
  EXPECT_EQ(last->responseHeader(L"content-length"), std::optional<std::wstring>(std::to_wstring(kSize)));
  EXPECT_TRUE(last->responseHeader(L"ETag").has_value());
  EXPECT_FALSE(last->responseHeader(L"X-Not-Sent").has_value());
  EXPECT_EQ(last->responseBody().size(), kSize);
  EXPECT_EQ(failed->responseCode(), 404);
}

TEST_F(HTTPRequest, StatusesDecideRetries) {
  struct Case {
    const char* rule;
    TaskState state;
    std::size_t requests;
    const wchar_t* status;
  };
  const Case cases[] = {
      {R"({"status": 404, "body": "<html>gone</html>"})", TaskState::failed, 1, L"404"},
      {R"({"status": 503, "body": "<html>busy</html>"})", TaskState::failed, 6, L"503"},
      {R"({"status": 500, "body": "<html>try again</html>", "times": 2})", TaskState::done, 3, L"500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    server->clearScript();
    server->clearRequests();
    test::writeFile(logFilePath(), "");
    server->script(kFile, c.rule);

    const auto task = run();
    EXPECT_EQ(task->state(), c.state);
    EXPECT_EQ(requestCount(), c.requests);
    const std::wstring log = readLogFile();
    if (c.state == TaskState::done) {
      // The error pages of the failed attempts never reach the body.
      EXPECT_EQ(task->responseBody(), test::patternBytes(0, kSize));
      EXPECT_TRUE(task->error().empty());
    } else {
      EXPECT_EQ(task->error().value(L"Message"), L"Network error");
      EXPECT_EQ(task->error().value(L"HTTP error code"), c.status);
      EXPECT_TRUE(task->responseBody().empty());
    }
    for (std::size_t attempt = 1; attempt < c.requests; ++attempt) {
      EXPECT_EQ(test::countOf(log, std::wstring(L"HTTP error code: ") + c.status + L"\n (attempt " +
                                       std::to_wstring(attempt) + L"/5)"),
                1u);
    }
    EXPECT_EQ(test::countOf(log, L"(attempt "), std::min<std::size_t>(c.requests - 1, 5));
    EXPECT_EQ(test::countOf(log, L"HTTP request: " + url(kFile)), c.requests);
  }
}

TEST_F(HTTPRequest, TransportErrorsAreRetriedAndRecorded) {
  const std::wstring address = url(kFile);
  server->stop();
  auto task = boost::make_shared<HTTPRequestTask>(address);
  task->execute();
  EXPECT_EQ(task->state(), TaskState::failed);
  const Error& error = task->error();
  ASSERT_EQ(error.fields.size(), 2u);
  EXPECT_EQ(error.fields[0].first, L"CURL error: ");
  EXPECT_EQ(error.fields[0].second, std::to_wstring(CURLE_COULDNT_CONNECT));
  EXPECT_TRUE(error.fields[1].first == L"message from buffer" || error.fields[1].first == L"message: ");
  EXPECT_FALSE(error.fields[1].second.empty());
  EXPECT_EQ(test::countOf(readLogFile(), L"CURL error: : 7\n"), 5u);
  EXPECT_EQ(test::countOf(readLogFile(), L"(attempt 5/5)"), 1u);
}

// A body cut after 52000 bytes goes on with a range request; a server that
// answers it with the whole body again replaces what was received.
TEST_F(HTTPRequest, CutBodyResumesWithARangeRequest) {
  for (const int resumedStatus : {206, 200}) {
    SCOPED_TRACE(resumedStatus);
    server->clearRequests();
    server->script(kFile, R"({"cut_after": 52000, "times": 1})");
    if (resumedStatus == 200) server->script(kFile, R"({"ignore_range": true, "times": 1})");
    const auto task = run();
    EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
    EXPECT_EQ(task->responseBody(), test::patternBytes(0, kSize));
    const auto records = server->requestsFor(kFile);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].range, "");
    EXPECT_EQ(records[1].range, "bytes=52000-");
    EXPECT_EQ(records[1].status, resumedStatus);
  }
}

// After a cut at 52000 bytes the server answers the range request with these
// Content-Range values (and the file's bytes from `from` on).
TEST_F(HTTPRequest, ContentRangeOfAResumedAnswerIsChecked) {
  struct Case {
    const char* contentRange;  // nullptr: no such header
    std::size_t from;
    TaskState state;
    const wchar_t* message;  // of the error, or of its cause under "Network error"
  };
  const Case cases[] = {
      {"bytes 51900-99999/*", 51900, TaskState::done, nullptr},
      {"bytes 52000-99999/100000", 52000, TaskState::done, nullptr},
      {"  bytes 52000-99999/100000 ", 52000, TaskState::done, nullptr},
      {"bytes 60000-99999/*", 60000, TaskState::failed, L"Missing content in partial request (52000-60000)"},
      {"bytes 3000000000-3000099999/3000100000", 52000, TaskState::failed,
       L"Mismatching content size in Content-Range (100000/3000100000)"},
      {"bytes 52000-99999/99999", 52000, TaskState::failed, L"Mismatching content size in Content-Range (100000/99999)"},
      {"bytes 0-99", 52000, TaskState::failed, L"Could not find size in Content-Range '0-99'"},
      {"items 52000-99999/100000", 52000, TaskState::failed,
       L"Could not parse unit in Content-Range 'items 52000-99999/100000'"},
      {"bytes 52000-99999/many", 52000, TaskState::failed,
       L"Could not parse size in Content-Range '52000-99999/many'"},
      {"bytes 52000/100000", 52000, TaskState::failed, L"Could not parse range in Content-Range '52000/100000'"},
      {"bytes x-99999/*", 52000, TaskState::failed, L"Could not parse range start in Content-Range 'x-99999/*'"},
      {"bytes 52000-y/*", 52000, TaskState::failed, L"Could not parse range end in Content-Range '52000-y/*'"},
      {"", 52000, TaskState::failed, L"Got empty Content-Range"},
      {nullptr, 52000, TaskState::failed, L"Network error. Could not parse response header"},
      {"bytes", 52000, TaskState::failed, L"Unexpected error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentRange ? c.contentRange : "(none)");
    server->clearScript();
    server->clearRequests();
    const std::string tail = "tail-" + std::to_string(c.from) + ".bin";
    test::writeFile(www + "/" + tail, test::patternBytes(c.from, kSize - c.from));
    const std::string headers = c.contentRange ? std::string(R"({"Content-Range": ")") + c.contentRange + "\"}"
                                               : std::string("{}");
    server->script(kFile, R"({"cut_after": 52000, "times": 1})");
    server->script(kFile, R"({"status": 206, "body_file": ")" + tail + R"(", "headers": )" + headers + "}");

    const auto task = run();
    EXPECT_EQ(task->state(), c.state);
    EXPECT_EQ(requestCount(), 2u);  // a bad answer is not retried
    if (c.state == TaskState::done) {
      EXPECT_EQ(task->responseBody(), test::patternBytes(0, kSize));
      continue;
    }
    const Error& error = task->error();
    if (error.cause) {
      EXPECT_EQ(error.value(L"Message"), L"Network error");
      EXPECT_EQ(error.cause->value(L"Message"), c.message);
    } else {
      EXPECT_EQ(error.value(L"Message"), c.message);
    }
  }
}

TEST_F(HTTPRequest, StalledTransferTimesOutAndResumes) {
  server->script(kFile, R"({"stall_after": 30000, "stall_seconds": 30, "times": 1})");
  const auto task = run();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_EQ(task->responseBody(), test::patternBytes(0, kSize));
  const auto records = server->requestsFor(kFile);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].range, "bytes=30000-");
  EXPECT_EQ(test::countOf(readLogFile(), L"CURL error: : " + std::to_wstring(CURLE_OPERATION_TIMEDOUT)), 1u);
}

// A cancel of a stalled transfer ends the request at once, also during the
// last of its attempts, with no error and no further request.
TEST_F(HTTPRequest, CancelEndsAStalledTransfer) {
  detail::stallTimeoutSeconds = 60;
  for (const int failedAttempts : {0, 5}) {
    SCOPED_TRACE(failedAttempts);
    server->clearScript();
    server->clearRequests();
    if (failedAttempts > 0) {
      server->script(kFile, R"({"status": 503, "times": )" + std::to_string(failedAttempts) + "}");
    }
    server->script(kFile, R"({"stall_after": 1000, "stall_seconds": 60})");
    auto task = boost::make_shared<HTTPRequestTask>(url(kFile));
    std::thread worker([task] { task->execute(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (requestCount() < static_cast<std::size_t>(failedAttempts + 1) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    task->cancel();
    worker.join();
    EXPECT_EQ(task->state(), TaskState::cancelled);
    EXPECT_TRUE(task->error().empty()) << task->error().toText();
    EXPECT_EQ(requestCount(), static_cast<std::size_t>(failedAttempts + 1));
  }
}

TEST_F(HTTPRequest, RedirectsAreFollowedWithinLimits) {
  server->script("files/moved.bin", R"({"redirect": "files/pattern.bin", "status": 301})");
  server->script("files/loop.bin", R"({"redirect": "files/loop.bin"})");
  server->script("files/elsewhere.bin", R"({"redirect": "ftp://127.0.0.1/pattern.bin"})");

  const auto moved = run("files/moved.bin");
  EXPECT_EQ(moved->state(), TaskState::done);
  EXPECT_EQ(moved->responseBody(), test::patternBytes(0, kSize));

  // Ten redirects per attempt; a single attempt shows it.
  detail::retryLimit = 0;
  const auto loop = run("files/loop.bin");
  EXPECT_EQ(loop->state(), TaskState::failed);
  EXPECT_EQ(loop->error().value(L"CURL error: "), std::to_wstring(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_EQ(server->requestsFor("files/loop.bin").size(), 11u);

  const auto elsewhere = run("files/elsewhere.bin");
  EXPECT_EQ(elsewhere->state(), TaskState::failed);
  EXPECT_EQ(elsewhere->error().value(L"CURL error: "), std::to_wstring(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST_F(HTTPRequest, SessionIdIsMaskedInTheLog) {
  server->script(kFile, R"({"status": 503, "times": 1})");
  const auto task = run(std::string(kFile) + "?session_id=s3cr3t&affiliate=t1");
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_EQ(server->requestsFor(kFile).at(0).query, "session_id=s3cr3t&affiliate=t1");
  const std::wstring log = readLogFile();
  EXPECT_EQ(log.find(L"s3cr3t"), std::wstring::npos) << log;
  EXPECT_EQ(test::countOf(log, L"HTTP request: " + url(kFile) + L"?session_id=***&affiliate=t1\n"), 2u);

  EXPECT_EQ(maskSessionId(L"data/getSession?session_id=abc"), L"data/getSession?session_id=***");
  EXPECT_EQ(maskSessionId(L"'x?session_id=a%20b#f' and session_id=c"), L"'x?session_id=***#f' and session_id=***");
  EXPECT_EQ(maskSessionId(L"claimInstall?session_id=&install_id=1"), L"claimInstall?session_id=&install_id=1");
}

}  // namespace
}  // namespace corvalynth
