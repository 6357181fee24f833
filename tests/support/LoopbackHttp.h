#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CaseTimeLimit.h"

namespace corvalynth::test {

struct HttpReply {
  int status = 0;
  // Header names in lower case; the last of repeated headers.
  std::map<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& name) const;
};

// One HTTP/1.1 request to 127.0.0.1:<port> over a plain socket, with
// "Connection: close"; the reply is read to its end within the time bound.
// headerLines are complete lines such as "Range: bytes=0-9". Throws when the
// server cannot be reached or the reply is not HTTP.
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headerLines = {}, const std::string& body = {},
                      std::chrono::milliseconds timeout = eventWaitLimit());

}  // namespace corvalynth::test
