/*
 * Tests HTTPRequestTask against a loopback test server that serves a 100000-byte pattern file and
 * follows rules scripted per path: statuses, cuts, stalls, trickles, redirects and range answers.
 * Each test runs a task to its end, either on the test thread or on a worker, then checks the
 * task's state, error, body and headers, the requests the server recorded, and lines in the log
 * file. Some tests shrink tuning values in the detail namespace (retry pause, retry limit, stall
 * timeout, small-request deadline) so that retries and timeouts finish in well under a few
 * seconds.
 */
#include "server/HTTPRequestTask.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/TransferHandlePool.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Polling.h"

namespace corvalynth {
namespace {

// requestCount counts only requests for this path, so tests that script other paths ask
// server->requestsFor for those paths directly.
constexpr char kRequestFile[] = "files/pattern.bin";
constexpr std::size_t kRequestSize = 100000;

class HTTPRequest : public test::ServerTest {
 protected:
  // servePattern makes the server answer kRequestFile with the bytes of test::patternBytes(0,
  // kRequestSize), which the tests compare bodies against.
  HTTPRequest() { servePattern(kRequestFile, kRequestSize); }

  // The tests read the task's state right after this returns, so execute runs the whole request,
  // retries included, on the calling thread.
  boost::shared_ptr<HTTPRequestTask> run(const std::string& path = kRequestFile) {
    auto task = boost::make_shared<HTTPRequestTask>(url(path));
    task->execute();
    return task;
  }

  // Counts every recorded request for the pattern file, whatever its method.
  std::size_t requestCount() const { return server->requestsFor(kRequestFile).size(); }
};

// Counts the entries of /proc/self/fd, one per open descriptor of this process. The iterator holds
// a descriptor of its own while counting, so a count is only meaningful when compared with another
// count taken the same way.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
  return count;
}

// The 404 run comes first so that a failed task is kept alive as well. The descriptor count taken
// after it is the baseline, and 40 more finished tasks must not raise it: they have given back
// their transfer but still hold code, headers and body.
TEST_F(HTTPRequest, FinishedRequestsHoldNoConnectionButKeepTheirAnswer) {
  server->script(kRequestFile, R"({"status": 404, "body": "<html>gone</html>", "times": 1})");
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
  EXPECT_EQ(last->responseHeader(L"content-length"), std::optional<std::wstring>(std::to_wstring(kRequestSize)));
  EXPECT_TRUE(last->responseHeader(L"ETag").has_value());
  // A header the server did not send comes back as an empty optional, not as an empty string.
  EXPECT_FALSE(last->responseHeader(L"X-Not-Sent").has_value());
  EXPECT_EQ(last->responseBody().size(), kRequestSize);
  EXPECT_EQ(failed->responseCode(), 404);
}

TEST_F(HTTPRequest, EachRequestConnectsAnew) {
  // A request the server may act on is never sent twice on one attempt, as
  // libcurl would when a kept connection turned out closed.
  TransferHandlePool::instance().closeIdle();
  // Old records are cleared after the idle connections are closed, so the three recorded requests
  // all belong to this test; a different client on each neighbouring pair shows that no connection
  // was reused.
  server->clearRequests();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run()->state(), TaskState::done);
  const auto requests = server->requestsFor(kRequestFile);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].client, requests[1].client);
  EXPECT_NE(requests[1].client, requests[2].client);
}

TEST_F(HTTPRequest, StatusesDecideRetries) {
  struct Case {
    const char* rule;
    TaskState state;
    std::size_t requests;
    const wchar_t* status;
  };
  // A 404 fails at once. A 503 on every answer fails after 6 requests, the first plus five
  // retries. A 500 limited by "times": 2 fails twice, and the third request succeeds.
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
    server->script(kRequestFile, c.rule);

    const auto task = run();
    EXPECT_EQ(task->state(), c.state);
    EXPECT_EQ(requestCount(), c.requests);
    const std::wstring log = readLogFile();
    if (c.state == TaskState::done) {
      // The error pages of the failed attempts never reach the body.
      EXPECT_EQ(task->responseBody(), test::patternBytes(0, kRequestSize));
      EXPECT_TRUE(task->error().empty());
    } else {
      EXPECT_EQ(task->error().value(L"Message"), L"Network error");
      EXPECT_EQ(task->error().value(L"HTTP error code"), c.status);
      EXPECT_TRUE(task->responseBody().empty());
    }
    // Every retried failure logs its number out of 5. For the 503 case, with 6 requests, attempts
    // 1 to 5 each appear once. The last failure is not retried, so the total is requests - 1,
    // capped at 5.
    for (std::size_t attempt = 1; attempt < c.requests; ++attempt) {
      EXPECT_EQ(test::countOf(log, std::wstring(L"HTTP error code: ") + c.status + L"\n (attempt " +
                                       std::to_wstring(attempt) + L"/5)"),
                1u);
    }
    EXPECT_EQ(test::countOf(log, L"(attempt "), std::min<std::size_t>(c.requests - 1, 5));
    // Every request, first or retried, logs its URL once.
    EXPECT_EQ(test::countOf(log, L"HTTP request: " + url(kRequestFile)), c.requests);
  }
}

// A server that cannot be reached is named with libcurl's own words, and
// the attempts are spaced out by growing pauses.
TEST_F(HTTPRequest, TransportErrorsAreRetriedAfterGrowingPausesAndNameTheAddress) {
  const std::wstring address = url(kRequestFile);
  // Nothing listens at the address after stop, so every attempt ends in CURLE_COULDNT_CONNECT.
  server->stop();
  // The pause doubles for each retry: retryPause(n) is 20·2^(n-1) ms, so n=1 gives 20 and n=5
  // gives 320. The five pauses add up to 620 ms, the lower bound on the elapsed time.
  detail::retryPauseMilliseconds = 20;
  auto task = boost::make_shared<HTTPRequestTask>(address);
  const auto started = std::chrono::steady_clock::now();
  task->execute();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(task->state(), TaskState::failed);
  const Error& error = task->error();
  const std::wstring message = error.value(L"Message");
  EXPECT_TRUE(startsWith(message, L"Could not reach " + address + L": ")) << message;
  EXPECT_GT(message.size(), (L"Could not reach " + address + L": ").size()) << "libcurl's text follows";
  EXPECT_EQ(error.value(L"CURL error"), std::to_wstring(CURLE_COULDNT_CONNECT));
  // The user text names the code once, while the log has five lines ending in it, one for each
  // failed attempt that was retried.
  EXPECT_EQ(test::countOf(error.toUserText().details, L"CURL error: 7"), 1u);
  EXPECT_EQ(test::countOf(readLogFile(), L"CURL error: 7\n"), 5u);
  EXPECT_EQ(test::countOf(readLogFile(), L"(attempt 5/5)"), 1u);
  // 20, 40, 80, 160 and 320 ms between the six attempts.
  EXPECT_GE(took, std::chrono::milliseconds(620));

  EXPECT_EQ(detail::retryPause(1), std::chrono::milliseconds(20));
  EXPECT_EQ(detail::retryPause(5), std::chrono::milliseconds(320));
}

// A body cut after 52000 bytes goes on with a range request; a server that
// answers it with the whole body again replaces what was received.
TEST_F(HTTPRequest, CutBodyResumesWithARangeRequest) {
  // When the server honours the range it answers 206; when ignore_range is set it sends the whole
  // body again with 200. In both cases the body must equal the pattern, so a 200 has to replace
  // the first 52000 bytes rather than be appended to them.
  for (const int resumedStatus : {206, 200}) {
    SCOPED_TRACE(resumedStatus);
    server->clearRequests();
    server->script(kRequestFile, R"({"cut_after": 52000, "times": 1})");
    if (resumedStatus == 200) server->script(kRequestFile, R"({"ignore_range": true, "times": 1})");
    const auto task = run();
    EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
    EXPECT_EQ(task->responseBody(), test::patternBytes(0, kRequestSize));
    const auto records = server->requestsFor(kRequestFile);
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
    // The tail file holds the pattern from c.from on. For the 51900 case the answer overlaps the
    // 52000 bytes already received by 100 bytes, which the task must drop to end byte-identical.
    // For 60000, the bytes 52000-60000 are never sent, so the task fails.
    const std::string tail = "tail-" + std::to_string(c.from) + ".bin";
    test::writeFile(www + "/" + tail, test::patternBytes(c.from, kRequestSize - c.from));
    // A case with nullptr sends no Content-Range header at all, which is different from the empty
    // value of the "" case.
    const std::string headers = c.contentRange ? std::string(R"({"Content-Range": ")") + c.contentRange + "\"}"
                                               : std::string("{}");
    server->script(kRequestFile, R"({"cut_after": 52000, "times": 1})");
    // The second rule answers the range request with 206 and the tail file as its body.
    server->script(kRequestFile, R"({"status": 206, "body_file": ")" + tail + R"(", "headers": )" + headers + "}");

    const auto task = run();
    EXPECT_EQ(task->state(), c.state);
    // The first request is cut and the second is the range request; a bad Content-Range fails the
    // task without a third request.
    EXPECT_EQ(requestCount(), 2u);  // a bad answer is not retried
    if (c.state == TaskState::done) {
      EXPECT_EQ(task->responseBody(), test::patternBytes(0, kRequestSize));
      continue;
    }
    const Error& error = task->error();
    // Some failures carry their reason as a cause under "Network error", others carry it as their
    // own message; each case's text is checked in whichever place it lands.
    if (error.cause) {
      EXPECT_EQ(error.value(L"Message"), L"Network error");
      EXPECT_EQ(error.cause->value(L"Message"), c.message);
    } else {
      EXPECT_EQ(error.value(L"Message"), c.message);
    }
  }
}

// A lying server's partial answers never pass for the whole body.
TEST_F(HTTPRequest, PartialAnswersMustStartWhereAskedAndEndAtTheFullLength) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::size_t requests;
    std::wstring message;  // of the error, or of its cause under "Network error"
  };
  // The first case answers a plain request with 206 and fails after one request. In the second,
  // the range request asks for 52000 onward and gets only 52000-52099, 100 bytes, so it fails
  // after two.
  const Case cases[] = {
      {"206 to a request without a range", {R"({"partial": "0-99"})"}, 1,
       L"Partial content in answer to a request for the whole file"},
      {"206 with less than was asked", {R"({"cut_after": 52000, "times": 1})", R"({"partial": "52000-52099"})"}, 2,
       L"Unable to download full request from: " + url(kRequestFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearScript();
    server->clearRequests();
    for (const std::string& rule : c.rules) server->script(kRequestFile, rule);
    const auto task = run();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(requestCount(), c.requests);
    const Error& error = task->error();
    EXPECT_EQ(error.cause ? error.cause->value(L"Message") : error.value(L"Message"), c.message);
  }
}

// An API reply is held in memory: one that never ends, or announces more
// than the limit, fails at the limit, at once and without a further attempt.
TEST_F(HTTPRequest, RepliesBeyondTheirLimitFail) {
  // getSession streams without end, and large.json declares twice the limit. Each fails after one
  // request, with at most kMaxApiReplyBytes kept in the body.
  server->script("data/getSession", R"({"json": {"session": {"id": "abc"}}, "endless": true})");
  servePattern("data/large.json", 2 * kMaxApiReplyBytes);
  for (const std::string path : {"data/getSession", "data/large.json"}) {
    SCOPED_TRACE(path);
    const auto task = run(path);
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(task->error().value(L"Message"),
              L"The answer from " + url(path) + L" is larger than " + std::to_wstring(kMaxApiReplyBytes) + L" bytes.");
    EXPECT_LE(task->responseBody().size(), static_cast<std::size_t>(kMaxApiReplyBytes));
    EXPECT_EQ(server->requestsFor(path).size(), 1u);
  }
}

// A reply that trickles in never stalls, but a small request has a deadline
// for all its attempts. The trickle would take hours, the attempts would go
// on for ever: only the deadline ends the request, within the case's limit.
TEST_F(HTTPRequest, ASmallRequestEndsAtItsDeadline) {
  // The 503 rule has no "times", so every attempt fails; with pauses of 100, 200, 400 and 800 ms,
  // the pauses alone pass the 1-second deadline after four retries.
  detail::smallRequestDeadlineSeconds = 1;
  detail::retryPauseMilliseconds = 100;
  for (const std::string rule :
       {R"({"trickle_seconds": 0.25, "cut_after": 100000, "times": 1})", R"({"status": 503})"}) {
    SCOPED_TRACE(rule);
    server->clearScript();
    server->clearRequests();
    server->script(kRequestFile, rule);
    const auto task = run();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(task->error().value(L"Message"), L"No complete answer from " + url(kRequestFile) + L" within 1 seconds.");
  }
}

TEST_F(HTTPRequest, StalledTransferTimesOutAndResumes) {
  // A stall of one second fails the attempt; the server's would last a day.
  detail::stallTimeoutSeconds = 1;
  // The stall happens only once, after 30000 bytes. The timed-out attempt is logged once, and the
  // second request resumes with bytes=30000-.
  server->script(kRequestFile, R"({"stall_after": 30000, "stall_seconds": 86400, "times": 1})");
  const auto task = run();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_EQ(task->responseBody(), test::patternBytes(0, kRequestSize));
  const auto records = server->requestsFor(kRequestFile);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].range, "bytes=30000-");
  EXPECT_EQ(test::countOf(readLogFile(), L"CURL error: " + std::to_wstring(CURLE_OPERATION_TIMEDOUT) + L"\n"), 1u);
}

// A cancel of a stalled transfer ends the request at once, also during the
// last of its attempts, with no error and no further request.
TEST_F(HTTPRequest, CancelEndsAStalledTransfer) {
  // The stall timeout is set to the test's wait limit, so it cannot end the stall before the
  // cancel does.
  detail::stallTimeoutSeconds = test::eventWaitLimitSeconds();
  // With 5 failed attempts first, the stall falls on the sixth request, the last attempt the retry
  // limit allows.
  for (const int failedAttempts : {0, 5}) {
    SCOPED_TRACE(failedAttempts);
    server->clearScript();
    server->clearRequests();
    if (failedAttempts > 0) {
      server->script(kRequestFile, R"({"status": 503, "times": )" + std::to_string(failedAttempts) + "}");
    }
    server->script(kRequestFile, R"({"stall_after": 1000, "stall_seconds": 86400})");
    auto task = boost::make_shared<HTTPRequestTask>(url(kRequestFile));
    std::thread worker([task] { task->execute(); });
    // The cancel is sent only once the stalled request has reached the server.
    test::pollUntil([&] { return requestCount() >= static_cast<std::size_t>(failedAttempts + 1); });
    task->cancel();
    worker.join();
    EXPECT_EQ(task->state(), TaskState::cancelled);
    EXPECT_TRUE(task->error().empty()) << task->error().toText();
    // The count is unchanged after the cancel: no retry was made.
    EXPECT_EQ(requestCount(), static_cast<std::size_t>(failedAttempts + 1));
  }
}

TEST_F(HTTPRequest, RedirectsAreFollowedWithinLimits) {
  server->script("files/moved.bin", R"({"redirect": "files/pattern.bin", "status": 301})");
  server->script("files/loop.bin", R"({"redirect": "files/loop.bin"})");
  server->script("files/elsewhere.bin", R"({"redirect": "ftp://127.0.0.1/pattern.bin"})");

  const auto moved = run("files/moved.bin");
  EXPECT_EQ(moved->state(), TaskState::done);
  EXPECT_EQ(moved->responseBody(), test::patternBytes(0, kRequestSize));

  // Ten redirects per attempt; a single attempt shows it.
  detail::retryLimit = 0;
  // With no retries, the 11 recorded requests are the first request plus ten followed redirects;
  // the next redirect exceeds the limit.
  const auto loop = run("files/loop.bin");
  EXPECT_EQ(loop->state(), TaskState::failed);
  EXPECT_EQ(loop->error().value(L"CURL error"), std::to_wstring(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_EQ(server->requestsFor("files/loop.bin").size(), 11u);

  // A redirect to an ftp address is refused as an unsupported protocol rather than followed.
  const auto elsewhere = run("files/elsewhere.bin");
  EXPECT_EQ(elsewhere->state(), TaskState::failed);
  EXPECT_EQ(elsewhere->error().value(L"CURL error"), std::to_wstring(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST_F(HTTPRequest, SessionIdIsMaskedInTheLog) {
  // One 503 makes the task send the request twice, so the masked URL appears twice in the log,
  // while the server still receives the real query.
  server->script(kRequestFile, R"({"status": 503, "times": 1})");
  const auto task = run(std::string(kRequestFile) + "?session_id=s3cr3t&affiliate=t1");
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_EQ(server->requestsFor(kRequestFile).at(0).query, "session_id=s3cr3t&affiliate=t1");
  const std::wstring log = readLogFile();
  EXPECT_EQ(log.find(L"s3cr3t"), std::wstring::npos) << log;
  EXPECT_EQ(test::countOf(log, L"HTTP request: " + url(kRequestFile) + L"?session_id=***&affiliate=t1\n"), 2u);

  // The masked value ends at '&', '#', a quote or the end of the text, and every occurrence is
  // masked. An empty value stays empty and gets no ***.
  EXPECT_EQ(maskSessionId(L"data/getSession?session_id=abc"), L"data/getSession?session_id=***");
  EXPECT_EQ(maskSessionId(L"'x?session_id=a%20b#f' and session_id=c"), L"'x?session_id=***#f' and session_id=***");
  EXPECT_EQ(maskSessionId(L"claimInstall?session_id=&install_id=1"), L"claimInstall?session_id=&install_id=1");
}

}  // namespace
}  // namespace corvalynth
