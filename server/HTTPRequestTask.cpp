/*
 * Runs an HTTP or HTTPS GET through a libcurl easy handle taken from TransferHandlePool. Failed
 * attempts are retried after doubling pauses, and once body bytes are stored a retry resumes them
 * with a Range header; a stall check, an overall deadline and a body-size limit bound the request.
 * perform drives each attempt, and inside curl_easy_perform libcurl calls writeCallback
 * (beginAnswer once per attempt, then takeBody) and progressCallback (progress, cancel, stall).
 * The callbacks leave their verdict in member state (answerFailure_, answerException_, stalled_),
 * which perform reads after the attempt along with answerOutcome. A guard calls endTransfer on
 * every exit, copying the last status and headers and returning the handle, so the accessors still
 * answer afterwards.
 */
#include "server/HTTPRequestTask.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/TransferHandlePool.h"

namespace corvalynth {

namespace detail {
// The defaults: with retryLimit 5 a request makes at most six attempts, and an attempt that gets
// no byte for 60 seconds is aborted as stalled.
std::atomic<long> stallTimeoutSeconds{60};
std::atomic<long> connectTimeoutSeconds{30};
std::atomic<int> retryLimit{5};
std::atomic<long> maxRedirects{10};
// With 250 ms, the pauses after failed attempts 1 to 5 are 250, 500, 1000, 2000 and 4000 ms; a
// sixth failure ends the request without a pause.
std::atomic<long> retryPauseMilliseconds{250};
std::atomic<long> smallRequestDeadlineSeconds{120};
}  // namespace detail

namespace {

// libcurl's receive buffer (its largest in older releases).
constexpr long kReceiveBufferBytes = 512 * 1024;

// A decimal integer as strtoll reads it: leading white space and a sign
// allowed, stopping at the first other character; false without any digit
// or when out of range.
bool parseInteger(const std::wstring& text, std::int64_t& value) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  // wcstoll sets errno only on overflow, so it must start at zero for the ERANGE test to speak of
  // this call alone.
  errno = 0;
  const long long parsed = std::wcstoll(begin, &end, 10);
  // For "12abc" the parse stops at 'a' and yields 12; for "" or "abc" end stays at begin and the
  // call returns false.
  if (end == begin || errno == ERANGE) return false;
  value = parsed;
  return true;
}

Error networkError(const std::wstring& message) {
  return errorWithCause(L"Network error", Error(message));
}

Error statusError(long status) {
  return Error(L"Network error", {{L"HTTP error code", std::to_wstring(status)}});
}

// libcurl codes that mean no connection to the server came about.
bool isUnreachable(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT;
}

bool isHttpsUrl(const std::string& url) {
  std::string scheme = url.substr(0, 8);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "https://";
}

}  // namespace

TransferLimits smallRequestLimits(std::int64_t maxBodyBytes) {
  // The atomic is read at each call, so a lowered smallRequestDeadlineSeconds applies to limits
  // made afterwards; the chrono conversion turns the seconds into milliseconds.
  return {maxBodyBytes, std::chrono::seconds(detail::smallRequestDeadlineSeconds.load())};
}

std::wstring maskSessionId(const std::wstring& text) {
  static const std::wstring key = L"session_id=";
  std::wstring result = text;
  // The search resumes where the value began; "***" holds no key, so each occurrence is masked
  // once. For "a?session_id=abc&b=1" the result is "a?session_id=***&b=1".
  for (std::size_t at = result.find(key); at != std::wstring::npos; at = result.find(key, at)) {
    at += key.size();
    // The value ends at the first of these delimiters or at the end of the text (min turns npos
    // into the size); an empty value, as in "session_id=&", stays as it is.
    const std::size_t end = std::min(result.find_first_of(L"&#'\" \t\r\n", at), result.size());
    if (end > at) result.replace(at, end - at, L"***");
  }
  return result;
}

HTTPRequestTaskBase::HTTPRequestTaskBase() = default;

// perform always hands its handle back before it returns.
HTTPRequestTaskBase::~HTTPRequestTaskBase() = default;

void HTTPRequestTaskBase::endTransfer() {
  // Without a handle no transfer is under way and there is nothing to copy.
  if (!handle_) return;
  lastStatus_ = 0;
  // Status and headers are read while the handle still belongs to this request; afterwards
  // responseCode and responseHeader answer from these copies.
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &lastStatus_);
  lastHeaders_.clear();
  try {
    // Request -1 selects the last request of the transfer, that is the answer after any redirects.
    for (curl_header* header = curl_easy_nextheader(handle_.get(), CURLH_HEADER, -1, nullptr); header;
         header = curl_easy_nextheader(handle_.get(), CURLH_HEADER, -1, header)) {
      lastHeaders_.emplace_back(header->name, header->value);
    }
  } catch (const std::bad_alloc&) {
    lastHeaders_.clear();  // the answer's headers are then unknown, as if none came
  }
  TransferHandlePool::instance().release(std::move(handle_));
  headerList_.reset();
}

void HTTPRequestTaskBase::setOutput(boost::shared_ptr<std::ostream> output) {
  // Under the mutex, a change of the output cannot interleave with a body write in takeBody.
  std::lock_guard lock(outputMutex_);
  output_ = std::move(output);
}

Error HTTPRequestTaskBase::outputError() const {
  return Error(L"Unable to store the received data.");
}

std::optional<std::wstring> HTTPRequestTaskBase::responseHeader(const std::wstring& name) const {
  // Without a handle the copied headers are searched in order, case-insensitively, so the first of
  // duplicate names wins, as index 0 does with curl_easy_header below.
  const std::string narrowName = wideToUtf8(name);
  if (!handle_) {
    for (const auto& [headerName, value] : lastHeaders_) {
      if (strcasecmp(headerName.c_str(), narrowName.c_str()) == 0) return utf8ToWide(value);
    }
    return std::nullopt;
  }
  curl_header* header = nullptr;
  if (curl_easy_header(handle_.get(), narrowName.c_str(), 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) {
    return std::nullopt;
  }
  return utf8ToWide(header->value);
}

std::int64_t HTTPRequestTaskBase::responseCode() const {
  if (!handle_) return lastStatus_;
  long code = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void HTTPRequestTaskBase::buildHeaderList(const HeaderMap& headers) {
  // The list is rebuilt for every attempt because the Range line may differ between attempts.
  headerList_.reset();
  for (const auto& [name, value] : headers) {
    const std::string line = wideToUtf8(name + L": " + value);
    // curl_slist_append returns the head of the list, a new one on the first line; a failed append
    // drops every line gathered so far, and later lines start a new list.
    curl_slist* extended = curl_slist_append(headerList_.get(), line.c_str());
    if (!extended) {
      headerList_.reset();
      continue;
    }
    if (!headerList_) headerList_.reset(extended);  // the first line starts the list
  }
}

void HTTPRequestTaskBase::configure(const std::string& url) {
  // Plain http only for a base URL that is http itself; never down from https.
  const char* protocols = isHttpsUrl(url) ? "https" : "http,https";
  // The error buffer is a member, so libcurl's message outlives curl_easy_perform; perform empties
  // it before each attempt so that an old message is not shown again.
  curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headerList_.get());
  curl_easy_setopt(handle_.get(), CURLOPT_URL, url.c_str());
  // CURLOPT_HTTPGET makes the request a GET whatever method the handle was set to before.
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle_.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_.get(), CURLOPT_MAXREDIRS, detail::maxRedirects.load());
  // Redirects get the same protocol list, so an https request cannot be redirected to plain http.
  curl_easy_setopt(handle_.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle_.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle_.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // NOSIGNAL keeps libcurl from using signals, which it may otherwise do for name-resolution
  // time-outs.
  curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_.get(), CURLOPT_CONNECTTIMEOUT, detail::connectTimeoutSeconds.load());
  curl_easy_setopt(handle_.get(), CURLOPT_MAXCONNECTS, TransferHandlePool::kMaxConnectionsPerHandle);
  // Together the two options keep the attempt off connections left open earlier and leave none
  // open after it.
  if (!reusesConnections_) {
    curl_easy_setopt(handle_.get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle_.get(), CURLOPT_FORBID_REUSE, 1L);
  }
  // Large packages come in fewer, larger reads and writes than with the
  // default 16 KB; the buffer lives only as long as the transfer.
  curl_easy_setopt(handle_.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, &HTTPRequestTaskBase::writeCallback);
  curl_easy_setopt(handle_.get(), CURLOPT_WRITEDATA, this);
  // NOPROGRESS 0 is needed for libcurl to call progressCallback at all, and that callback carries
  // the cancel and stall checks.
  curl_easy_setopt(handle_.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_.get(), CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle_.get(), CURLOPT_XFERINFOFUNCTION, &HTTPRequestTaskBase::progressCallback);
}

// Names the address the transfer went to last (after redirects) and says
// what libcurl saw, in its own words.
Error HTTPRequestTaskBase::transportError(CURLcode code) const {
  // libcurl's detailed buffer text is preferred; when it is empty, the generic text for the code
  // is used. Both the address and the text pass through maskSessionId.
  const std::wstring text = utf8ToWide(errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(code));
  std::wstring address = shownUrl_;
  char* effectiveUrl = nullptr;
  if (handle_ && curl_easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl) {
    address = maskSessionId(utf8ToWide(effectiveUrl));
  }
  const std::wstring message = isUnreachable(code) ? L"Could not reach " + address + L": " + maskSessionId(text)
                                                   : L"The transfer from " + address + L" failed: " + maskSessionId(text);
  return Error(message, {{L"CURL error", std::to_wstring(static_cast<int>(code))}});
}

Error HTTPRequestTaskBase::deadlineError() const {
  // Truncated to whole seconds: a 120500 ms deadline reads as 120 seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.deadline).count();
  return Error(L"No complete answer from " + shownUrl_ + L" within " + std::to_wstring(seconds) + L" seconds.",
               {{L"CURL error", std::to_wstring(static_cast<int>(CURLE_OPERATION_TIMEDOUT))}});
}

bool HTTPRequestTaskBase::pauseBeforeAttempt(int failedAttempts, std::chrono::steady_clock::time_point deadline) {
  // The wait ends at the pause or at the deadline, whichever comes first. Example: a 1000 ms pause
  // with 300 ms left wakes at the deadline, where now < deadline fails and false is returned.
  const auto end = std::min(deadline, std::chrono::steady_clock::now() + detail::retryPause(failedAttempts));
  // In short steps, so that a cancel is not kept waiting.
  while (!isCancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return now < deadline;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  return false;
}

TaskState HTTPRequestTaskBase::perform(const std::wstring& url, const HeaderMap& headers) {
  if (!handle_) handle_ = TransferHandlePool::instance().acquire();
  if (!handle_) throw std::runtime_error("Unable to create an HTTP transfer handle.");
  // Every way out of the request, also an exception, ends the transfer.
  struct TransferEnd {
    HTTPRequestTaskBase& task;
    ~TransferEnd() { task.endTransfer(); }
  } transferEnd{*this};
  // These reset once per request, not per attempt: receivedBytes_ carries over between attempts
  // and becomes the Range offset.
  contentLength_ = -1;
  receivedBytes_ = 0;
  skipBytes_ = 0;
  shownUrl_ = maskSessionId(url);
  const std::string narrowUrl = wideToUtf8(url);
  const int retryLimit = detail::retryLimit.load();
  using Clock = std::chrono::steady_clock;
  // A zero deadline means none; time_point::max marks that, so no CURLOPT_TIMEOUT_MS is set.
  const Clock::time_point deadline =
      limits_.deadline.count() > 0 ? Clock::now() + limits_.deadline : Clock::time_point::max();
  for (int attempt = 1;; ++attempt) {
    if (isCancelled()) return TaskState::cancelled;

    HeaderMap attemptHeaders = headers;
    // Example: after 150 stored bytes the next attempt sends "Range: bytes=150-".
    rangeRequested_ = receivedBytes_ > 0;
    if (rangeRequested_) attemptHeaders[L"Range"] = L"bytes=" + std::to_wstring(receivedBytes_) + L"-";
    logInfo(L"HTTP request: " + shownUrl_);
    buildHeaderList(attemptHeaders);
    configure(narrowUrl);
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // At least 1 ms, because libcurl takes 0 as no time-out at all; an attempt begun just before
      // the deadline still ends.
      curl_easy_setopt(handle_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }

    // Per-attempt state starts fresh here; the callbacks change it during curl_easy_perform.
    errorBuffer_[0] = '\0';
    answerBegun_ = false;
    keepBody_ = false;
    answerFailure_.reset();
    answerException_ = nullptr;
    lastArrival_ = Clock::now();
    arrived_ = 0;
    stalled_ = false;
    const CURLcode code = curl_easy_perform(handle_.get());
    // An exception from beginAnswer cannot pass through libcurl's C frames, so writeCallback
    // stores it and it is rethrown here, after libcurl has returned; the guard still releases the
    // handle.
    if (answerException_) std::rethrow_exception(answerException_);

    Error attemptError;
    // An answer with an empty body never reaches writeCallback; this call still opens the output
    // and reads the length, so such an answer is judged like any other.
    if (code == CURLE_OK && !answerBegun_) beginAnswer();
    // Failures found while the answer came in (output, size, Content-Range) end the request
    // without a retry.
    if (answerFailure_) {
      setError(std::move(*answerFailure_));
      return TaskState::failed;
    }
    // A libcurl time-out ends the request only once the deadline has passed; an earlier one, such
    // as a connect time-out, is retried as a transport error.
    if (code == CURLE_OPERATION_TIMEDOUT && Clock::now() >= deadline) {
      Error error = deadlineError();
      logWarning(error.toText());
      setError(std::move(error));
      return TaskState::failed;
    }
    // A stall abort is a failure that can be retried; a cancel also aborts through the callback
    // but is caught by the isCancelled check below.
    if (code == CURLE_ABORTED_BY_CALLBACK && stalled_ && !isCancelled()) {
      attemptError = Error(L"The transfer from " + shownUrl_ + L" stalled: no data received for " +
                               std::to_wstring(detail::stallTimeoutSeconds.load()) + L" seconds",
                           {{L"CURL error", std::to_wstring(static_cast<int>(CURLE_OPERATION_TIMEDOUT))}});
    } else if (code != CURLE_OK) {
      attemptError = transportError(code);
    } else {
      const long status = static_cast<long>(responseCode());
      logInfo(L"Response code: " + std::to_wstring(status));
      detail::AnswerOutcome outcome = detail::answerOutcome(status, contentLength_, receivedBytes_, bodyIsFramed());
      // Unless a subclass asks for a checked length, a body that ended with the connection is
      // accepted as whole.
      if (outcome == detail::AnswerOutcome::unchecked && !needsCheckedLength()) outcome = detail::AnswerOutcome::done;
      if (outcome == detail::AnswerOutcome::done) return TaskState::done;
      // Example: a Content-Length of 1000 with 600 bytes stored after a clean transfer fails the
      // request at once, without a further attempt.
      if (outcome == detail::AnswerOutcome::incomplete || outcome == detail::AnswerOutcome::unchecked) {
        Error error(L"Unable to download full request from: " + shownUrl_,
                    {{L"Received", std::to_wstring(receivedBytes_) + L" bytes"},
                     {L"Expected", contentLength_ >= 0 ? std::to_wstring(contentLength_) + L" bytes"
                                                       : std::wstring(L"a length the answer did not give")}});
        logWarning(error.toText());
        setError(std::move(error));
        return TaskState::failed;
      }
      if (outcome == detail::AnswerOutcome::failed) {
        setError(statusError(status));
        return TaskState::failed;
      }
      // Other statuses, such as 500 or a redirect left when maxRedirects was reached, are retried.
      attemptError = statusError(status);
    }

    // A cancel aborts the transfer; it ends the request without an error.
    if (isCancelled()) return TaskState::cancelled;
    // Attempts are counted from 1, so with retryLimit 5 it is the failure of attempt 6 that ends
    // the request.
    if (attempt > retryLimit) {
      setError(std::move(attemptError));
      return TaskState::failed;
    }
    logWarning(attemptError.toText() + L" (attempt " + std::to_wstring(attempt) + L"/" +
               std::to_wstring(retryLimit) + L")");
    // pauseBeforeAttempt gets the number of failed attempts, so the first pause is
    // retryPauseMilliseconds unchanged.
    if (!pauseBeforeAttempt(attempt, deadline)) {
      if (isCancelled()) return TaskState::cancelled;
      Error error = deadlineError();
      // The deadline error carries the last attempt's error as its cause.
      error.cause = std::make_unique<Error>(std::move(attemptError));
      logWarning(error.toText());
      setError(std::move(error));
      return TaskState::failed;
    }
  }
}

void HTTPRequestTaskBase::beginAnswer() {
  answerBegun_ = true;
  const long status = static_cast<long>(responseCode());
  // Only these statuses have a body worth keeping; writeCallback reads and drops the body of any
  // other answer.
  keepBody_ = status == 200 || status == 202 || status == 206;
  if (keepBody_) {
    answerFailure_ = openOutputForBody();
    if (answerFailure_) return;
  }
  if (status == 200 || status == 202) {
    // A whole body, also when a range was asked for: it replaces what is there.
    if (receivedBytes_ > 0) {
      if (!restartOutput()) {
        answerFailure_ = outputError();
        return;
      }
      receivedBytes_ = 0;
    }
    skipBytes_ = 0;
    curl_off_t length = -1;
    // The value is -1 when the answer gave no length, which answerOutcome takes as no length.
    curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    contentLength_ = length;
  } else if (status == 206) {
    // Only a range request may get part of a body; taken for the whole file,
    // a part would be stored as if it were all of it.
    answerFailure_ = rangeRequested_ ? checkContentRange()
                                     : networkError(L"Partial content in answer to a request for the whole file");
  }
  if (!answerFailure_ && keepBody_ && limits_.maxBodyBytes > 0) {
    curl_off_t announced = -1;
    curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // What the output would hold at the end of this answer.
    if (announced >= 0 && receivedBytes_ - skipBytes_ + announced > limits_.maxBodyBytes) {
      answerFailure_ = tooLargeError();
    }
  }
}

Error HTTPRequestTaskBase::tooLargeError() const {
  return Error(L"The answer from " + shownUrl_ + L" is larger than " + std::to_wstring(limits_.maxBodyBytes) +
               L" bytes.");
}

bool HTTPRequestTaskBase::bodyIsFramed() const {
  curl_off_t announced = -1;
  curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // Any announced length frames the body, and HTTP/2 and later frame every stream; otherwise only
  // a chunked transfer coding does, which strcasestr finds anywhere in the header value.
  if (announced >= 0) return true;
  long version = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_VERSION, &version);
  if (version >= CURL_HTTP_VERSION_2_0) return true;
  curl_header* encoding = nullptr;
  return curl_easy_header(handle_.get(), "Transfer-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK && encoding &&
         ::strcasestr(encoding->value, "chunked") != nullptr;
}

std::optional<Error> HTTPRequestTaskBase::checkContentRange() {
  // Both members change only on success; on an error they stay as they were.
  auto range = detail::readContentRange(responseHeader(L"Content-Range"), contentLength_, receivedBytes_);
  if (Error* error = std::get_if<Error>(&range)) return std::move(*error);
  contentLength_ = std::get<detail::ContentRange>(range).contentLength;
  skipBytes_ = std::get<detail::ContentRange>(range).skipBytes;
  return std::nullopt;
}

std::size_t HTTPRequestTaskBase::takeBody(const char* data, std::size_t length) {
  // Example: with skipBytes_ 50 and a chunk of 80 bytes, 50 are dropped, 30 written and skipBytes_
  // falls to 0; a chunk wholly inside the skip is acknowledged without a write.
  const std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(skipBytes_, length));
  skipBytes_ -= static_cast<std::int64_t>(skipped);
  const std::size_t rest = length - skipped;
  if (rest == 0) return length;
  // The limit counts only bytes the output keeps; skipped bytes do not count against it.
  if (limits_.maxBodyBytes > 0 && receivedBytes_ + static_cast<std::int64_t>(rest) > limits_.maxBodyBytes) {
    answerFailure_ = tooLargeError();
    return 0;  // ends the transfer
  }
  std::lock_guard lock(outputMutex_);
  if (!output_ || !output_->write(data + skipped, static_cast<std::streamsize>(rest))) {
    answerFailure_ = outputError();
    return 0;  // ends the transfer
  }
  receivedBytes_ += static_cast<std::int64_t>(rest);
  // Returning the full length, skipped bytes included, tells libcurl every byte was taken; any
  // smaller value makes it abort the transfer with a write error.
  return length;
}

std::size_t HTTPRequestTaskBase::writeCallback(char* data, std::size_t size, std::size_t count, void* task) {
  auto& self = *static_cast<HTTPRequestTaskBase*>(task);
  const std::size_t length = size * count;
  try {
    // The first chunk of each attempt decides where the body goes; answerBegun_ makes that happen
    // once per attempt.
    if (!self.answerBegun_) self.beginAnswer();
  } catch (...) {
    self.answerException_ = std::current_exception();
    return 0;
  }
  // Once a failure is set every later chunk is refused, so the transfer stops at its next write.
  if (self.answerFailure_) return 0;
  if (!self.keepBody_) return length;  // the body of an error page or a redirect
  return self.takeBody(data, length);
}

int HTTPRequestTaskBase::progressCallback(void* task, curl_off_t totalDown, curl_off_t receivedDown, curl_off_t,
                                          curl_off_t) {
  auto& self = *static_cast<HTTPRequestTaskBase*>(task);
  // totalDown is 0 while the length is unknown, and progress then reads 0; 250 of 1000 bytes gives
  // 0.25. The counts are libcurl's for the current attempt.
  self.downloadProgress_ =
      receivedDown != 0 && totalDown > 0 ? static_cast<float>(receivedDown) / static_cast<float>(totalDown) : 0.0f;
  // 0 goes on without libcurl's own progress meter on standard error.
  return self.isCancelled() || self.stalledAt(receivedDown) ? 1 : 0;
}

// libcurl's own low-speed check averages over its last five seconds, so a
// transfer that stops after a burst counts as stalled only that much later;
// this looks at the last byte itself. libcurl calls the progress callback at
// least once a second, also while nothing arrives.
bool HTTPRequestTaskBase::stalledAt(curl_off_t receivedDown) {
  const auto now = std::chrono::steady_clock::now();
  // perform resets arrived_ and lastArrival_ for each attempt, so the count libcurl restarts at 0
  // matches.
  if (receivedDown != arrived_) {
    arrived_ = receivedDown;
    lastArrival_ = now;
    return false;
  }
  // stalled_ is kept so that perform can tell a stall abort from a cancel after curl_easy_perform
  // returns.
  stalled_ = now - lastArrival_ >= std::chrono::seconds(detail::stallTimeoutSeconds.load());
  return stalled_;
}

HTTPRequestTask::HTTPRequestTask(std::wstring url, const TransferLimits& limits)
    : url_(std::move(url)), body_(boost::make_shared<std::stringstream>()) {
  // The body stream is both the output and what responseBody reads, so every kept byte lands in
  // body_.
  setOutput(body_);
  setLimits(limits);
}

TaskState HTTPRequestTask::run() {
  return perform(url_, {});
}

std::string HTTPRequestTask::responseBody() const {
  std::lock_guard lock(outputMutex());
  // The same mutex as takeBody's writes, so the copy never sees a write half done.
  return body_->str();
}

bool HTTPRequestTask::restartOutput() {
  std::lock_guard lock(outputMutex());
  // str({}) empties the contents and clear resets any failed state so that later writes succeed.
  body_->str({});
  body_->clear();
  return true;
}

std::variant<detail::ContentRange, Error> detail::readContentRange(const std::optional<std::wstring>& header,
                                                                  std::int64_t contentLength,
                                                                  std::int64_t receivedBytes) {
  // A missing header gives an error without the network-error cause that the checks below attach.
  if (!header) return Error(L"Network error. Could not parse response header");
  const std::wstring value = trim(*header);
  if (value.empty()) return networkError(L"Got empty Content-Range");
  if (!startsWith(value, L"bytes")) return networkError(L"Could not parse unit in Content-Range '" + value + L"'");

  const std::wstring rest = value.substr(6);  // a bare "bytes" throws here
  const std::size_t slash = rest.find(L'/');
  if (slash == std::wstring::npos) return networkError(L"Could not find size in Content-Range '" + rest + L"'");
  const std::wstring range = rest.substr(0, slash);
  const std::wstring total = rest.substr(slash + 1);
  // "*" means the server does not state the full length; contentLength then stays as given.
  if (total != L"*") {
    std::int64_t size = 0;
    if (!parseInteger(total, size)) return networkError(L"Could not parse size in Content-Range '" + rest + L"'");
    // The full length comes from the first answer; a resumed answer must agree.
    if (contentLength > 0 && size != contentLength) {
      return networkError(L"Mismatching content size in Content-Range (" + std::to_wstring(contentLength) + L"/" +
                          std::to_wstring(size) + L")");
    }
    // Example: for "bytes 100-199/1000" with contentLength -1, the total 1000 becomes the full
    // length.
    if (contentLength <= 0) contentLength = size;
  }

  const std::size_t dash = rest.find(L'-');
  if (dash == std::wstring::npos) return networkError(L"Could not parse range in Content-Range '" + rest + L"'");
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Example: for "bytes 100-199/1000" with 150 bytes held, start is 100 and end 199; end is only
  // checked for digits.
  if (!parseInteger(range.substr(0, std::min(dash, range.size())), start)) {
    return networkError(L"Could not parse range start in Content-Range '" + rest + L"'");
  }
  if (!parseInteger(dash < range.size() ? range.substr(dash + 1) : std::wstring(), end)) {
    return networkError(L"Could not parse range end in Content-Range '" + rest + L"'");
  }
  // A part that begins beyond what the output holds would leave a gap: 100 bytes held and "bytes
  // 150-..." fails here.
  if (receivedBytes < start) {
    return networkError(L"Missing content in partial request (" + std::to_wstring(receivedBytes) + L"-" +
                        std::to_wstring(start) + L")");
  }
  // The bytes from start up to receivedBytes are already stored: 150 - 100 gives a skip of 50.
  return ContentRange{contentLength, receivedBytes - start};
}

detail::AnswerOutcome detail::answerOutcome(long status, std::int64_t contentLength, std::int64_t receivedBytes,
                                            bool bodyFramed) {
  // 304 has no body to check.
  if (status == 304) return AnswerOutcome::done;
  if (status == 200 || status == 202 || status == 206) {
    if (contentLength >= 0) return receivedBytes == contentLength ? AnswerOutcome::done : AnswerOutcome::incomplete;
    return bodyFramed ? AnswerOutcome::done : AnswerOutcome::unchecked;
  }
  // A 4xx fails at once; anything else, 5xx and redirects past the limit included, is retried.
  return status >= 400 && status <= 499 ? AnswerOutcome::failed : AnswerOutcome::retry;
}

std::chrono::milliseconds detail::retryPause(int failedAttempts) {
  // A negative setting counts as 0, that is no pause at all.
  const long first = std::max(0L, retryPauseMilliseconds.load());
  // The shift is capped at 16 doublings: 250 ms << 16 gives 16384000 ms.
  const int doublings = std::clamp(failedAttempts - 1, 0, 16);
  return std::chrono::milliseconds(static_cast<std::int64_t>(first) << doublings);
}

}  // namespace corvalynth
