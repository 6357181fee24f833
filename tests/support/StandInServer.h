#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/CaseTimeLimit.h"

namespace corvalynth::test {

class ChildProcess;

// One request as the stand-in server logged it.
struct RequestRecord {
  std::string method;
  std::string target;  // the request target as sent, e.g. "/data/getSession?session_id=abc"
  std::string path;    // decoded, without the leading "/": "files/Corvalynth Installer.zip"
  std::string query;   // the raw query text, "" when none
  std::string range;   // the request's Range header, "" when none
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string ifRange;
  int status = 0;      // the status answered; 0 when a stall sent nothing
  std::string fault;   // what the matching rule did ("cut", "status", "stall+…"), "" when served plainly
  std::string rule;    // the matching rule's "name", if it had one
  std::string client;  // the client's address and port: one per connection
  std::map<std::string, std::string> headers;  // every request header
};

// The maker's server stand-in (tools/standin_server.py) run as a child
// process serving `documentRoot` on 127.0.0.1. It stops by itself when this
// process dies or its lifetime is over; the destructor stops and reaps it.
class StandInServer {
 public:
  struct Options {
    std::string scriptFile;  // fault rules to start with (JSON)
    std::string logFile;     // JSON-lines copy of the request log
    // Past the case's limit: the case ends the server before that.
    std::chrono::seconds lifetime = std::chrono::duration_cast<std::chrono::seconds>(2 * eventWaitLimit());
  };

  explicit StandInServer(const std::string& documentRoot);
  StandInServer(const std::string& documentRoot, const Options& options);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const;
  // "http://127.0.0.1:<port>/"
  std::string baseUrl() const;
  // baseUrl() followed by the path.
  std::string url(const std::string& path) const;

  // Every request logged since the start or the last clearRequests(), oldest first.
  std::vector<RequestRecord> requests() const;
  // The logged requests whose decoded path is `path`.
  std::vector<RequestRecord> requestsFor(const std::string& path) const;
  void clearRequests();

  // Adds fault rules: one rule object, a list of them, or {"rules": [...]}.
  void script(const std::string& rulesJson);
  // Adds one rule for the path: `faultJson` is a rule object without "path",
  // e.g. {"status": 503, "times": 2} or {"cut_after": 1000}.
  void script(const std::string& path, const std::string& faultJson);
  void clearScript();
  // Ends every stall and latency wait in progress as if its time were over;
  // how many there were.
  int releaseStalls();

  // Stops the server and reaps it; the destructor does the same.
  void stop();

 private:
  std::string control(const std::string& method, const std::string& name, const std::string& body = {}) const;

  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace corvalynth::test
