#pragma once

#include <curl/curl.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/tasks/Task.h"
#include "server/TransferHandlePool.h"

namespace corvalynth {

// Request headers, sent in the ordinal order of their names.
using HeaderMap = std::map<std::wstring, std::wstring>;

// Bounds of one request; zero means none. A body beyond maxBodyBytes, or a
// request (all its attempts and pauses) that lasts beyond the deadline,
// fails without a further attempt.
struct TransferLimits {
  std::int64_t maxBodyBytes = 0;
  std::chrono::milliseconds deadline{0};
};

// The largest account API reply taken into memory.
constexpr std::int64_t kMaxApiReplyBytes = 1024 * 1024;

// The bounds of a small request (an API reply, the release index): its body
// size and the deadline every small request has (detail::smallRequestDeadlineSeconds).
TransferLimits smallRequestLimits(std::int64_t maxBodyBytes);

// One HTTP or HTTPS GET through a libcurl easy handle: up to six attempts (see
// detail::retryLimit), resumption of a cut body with a range request,
// progress and cancellation.
// Subclasses decide where the body goes (setOutput) and call perform from run.
class HTTPRequestTaskBase : public Task {
 public:
  HTTPRequestTaskBase();
  ~HTTPRequestTaskBase() override;
  HTTPRequestTaskBase(const HTTPRequestTaskBase&) = delete;
  HTTPRequestTaskBase& operator=(const HTTPRequestTaskBase&) = delete;

  // Runs the whole request and returns 2, 3 or 4. Afterwards the last
  // answer's status and headers are readable and, on failure, the error.
  TaskState perform(const std::wstring& url, const HeaderMap& headers);

  // Where body bytes go from now on; call before perform.
  void setOutput(boost::shared_ptr<std::ostream> output);
  // Bounds of the requests made from now on; call before perform.
  void setLimits(const TransferLimits& limits) { limits_ = limits; }

  // The first header of that name in the last answer received.
  std::optional<std::wstring> responseHeader(const std::wstring& name) const;
  std::int64_t responseCode() const;

  // The answer's status and headers are kept past the transfer; the libcurl
  // handle is not: the request holds it only while perform runs, then hands
  // it (with its open connection) back to the TransferHandlePool, so finished
  // requests hold no descriptor.
  bool holdsTransfer() const { return static_cast<bool>(handle_); }
  float downloadProgress() const { return downloadProgress_.load(); }

 protected:
  // A server answered a range request with the whole body: the output must
  // start again empty. False when it cannot.
  virtual bool restartOutput() = 0;
  // An answer's body is about to be kept (before its first byte, or at the
  // end of an answer whose body is empty): a request that opens its output
  // only then opens it here. An error ends the request failed.
  virtual std::optional<Error> openOutputForBody() { return std::nullopt; }
  // The error of a transfer whose output could not take its bytes.
  virtual Error outputError() const;
  // Whether a body must come with a length to check it against: a body whose
  // end is only the end of the connection may have been cut unseen.
  virtual bool needsCheckedLength() const { return false; }
  // Lets the request take a connection an earlier request left open. libcurl
  // sends a request again, unasked, when a taken connection turns out closed
  // before any answer; only downloads, which may be fetched twice, allow
  // that. API requests and the index always connect anew.
  void reuseConnections() { reusesConnections_ = true; }
  // Guards the output: every body write and every change of it.
  std::mutex& outputMutex() const { return outputMutex_; }

 private:
  bool reusesConnections_ = false;
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* task);
  static int progressCallback(void* task, curl_off_t totalDown, curl_off_t receivedDown, curl_off_t totalUp,
                              curl_off_t sentUp);

  // Copies the last answer's status and headers and releases the handle.
  void endTransfer();
  void buildHeaderList(const HeaderMap& headers);
  void configure(const std::string& url);
  // Runs once per attempt, before the first body byte is taken (or after a
  // transfer without body): decides whether the body belongs in the output.
  void beginAnswer();
  std::optional<Error> checkContentRange();
  // Whether the answer's body has an end of its own (a length, chunks, or a
  // protocol with frames), so that a cut shows as a transport error.
  bool bodyIsFramed() const;
  Error transportError(CURLcode code) const;
  Error deadlineError() const;
  Error tooLargeError() const;
  // Waits before the next attempt; false when the request was cancelled or
  // its deadline came meanwhile.
  bool pauseBeforeAttempt(int failedAttempts, std::chrono::steady_clock::time_point deadline);
  // True when the attempt has gone the stall limit without a byte.
  bool stalledAt(curl_off_t receivedDown);
  std::size_t takeBody(const char* data, std::size_t length);

  CurlHandle handle_;  // only during perform
  CurlHeaderList headerList_;
  // The last answer, as endTransfer copied it.
  long lastStatus_ = 0;
  std::vector<std::pair<std::string, std::string>> lastHeaders_;
  boost::shared_ptr<std::ostream> output_;
  mutable std::mutex outputMutex_;
  TransferLimits limits_;
  std::wstring shownUrl_;  // the URL of the request, as logs and errors show it
  std::int64_t contentLength_ = -1;  // full length of the resource, once an answer told it (-1: not known)
  std::int64_t receivedBytes_ = 0;  // body bytes in the output: also the resume offset
  std::int64_t skipBytes_ = 0;
  std::atomic<float> downloadProgress_{0.0f};
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // State of the current attempt.
  bool rangeRequested_ = false;
  bool answerBegun_ = false;
  bool keepBody_ = false;
  std::optional<Error> answerFailure_;  // ends the request, no retry
  std::exception_ptr answerException_;
  // The stall check: when the attempt last received a byte, how many it had.
  std::chrono::steady_clock::time_point lastArrival_;
  curl_off_t arrived_ = 0;
  bool stalled_ = false;
};

// A GET whose body stays in memory (small JSON replies).
class HTTPRequestTask : public HTTPRequestTaskBase {
 public:
  explicit HTTPRequestTask(std::wstring url, const TransferLimits& limits = smallRequestLimits(kMaxApiReplyBytes));

  TaskState run() override;
  // Every byte received into the body so far.
  std::string responseBody() const;

  const std::wstring& url() const { return url_; }

 protected:
  bool restartOutput() override;

 private:
  std::wstring url_;
  boost::shared_ptr<std::stringstream> body_;
};

// The "session_id" value of a URL or text replaced by "***".
std::wstring maskSessionId(const std::wstring& text);

namespace detail {
// What a 206 answer's Content-Range header says to a transfer that holds
// `receivedBytes` of a resource of `contentLength` bytes (0 or less: not
// known yet). A header that is the unit "bytes" alone throws std::out_of_range.
struct ContentRange {
  std::int64_t contentLength = 0;  // the full length from now on
  std::int64_t skipBytes = 0;      // body bytes the output already holds
};
std::variant<ContentRange, Error> readContentRange(const std::optional<std::wstring>& header,
                                                   std::int64_t contentLength, std::int64_t receivedBytes);

// What the status of a finished attempt means (a 206 was checked as it began):
// a body (200, 202, 206) is whole when it matches the full length an answer
// gave (`contentLength`, -1 when none did), or, without one, when its end was
// framed (`bodyFramed`).
enum class AnswerOutcome {
  done,
  incomplete,  // a body shorter or longer than the full length announced
  unchecked,   // no length announced and a body that ended with the connection
  failed,      // a client error: no retry
  retry,
};
AnswerOutcome answerOutcome(long status, std::int64_t contentLength, std::int64_t receivedBytes, bool bodyFramed);

// The pause before the attempt that follows `failedAttempts` failed ones:
// retryPauseMilliseconds, doubled for each further attempt.
std::chrono::milliseconds retryPause(int failedAttempts);

// The retry limit: a request makes at most retryLimit + 1 attempts; each
// attempt follows at most maxRedirects redirects. Tests lower them.
extern std::atomic<int> retryLimit;
extern std::atomic<long> maxRedirects;
// An attempt that receives no byte for this many seconds fails like a broken
// connection (and is retried). Tests shorten it.
extern std::atomic<long> stallTimeoutSeconds;
extern std::atomic<long> connectTimeoutSeconds;
// The first pause between attempts (later ones double it), well below the
// stall time-out, so that a server down for a moment gets a chance. Tests
// shorten it.
extern std::atomic<long> retryPauseMilliseconds;
// How long a small request may take with all its attempts. Tests shorten it.
extern std::atomic<long> smallRequestDeadlineSeconds;
}  // namespace detail

}  // namespace corvalynth
