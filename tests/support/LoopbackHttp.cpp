#include "tests/support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <boost/algorithm/string.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/files/FileDescriptor.h"
#include "foundation/logging/SystemError.h"

namespace corvalynth::test {

namespace {

std::runtime_error lastError(const std::string& what) {
  return std::runtime_error(what + ": " + lastSystemError().message());
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE here instead of raising SIGPIPE. A partial send
    // loops on the rest of the data.
    const ssize_t count = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw lastError("send");
    sent += static_cast<size_t>(count);
  }
}

std::string receiveAll(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string data;
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, so the bound covers the whole reply, not each
    // single read.
    if (left.count() <= 0) throw std::runtime_error("HTTP reply not complete within the time bound");
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // A poll that ran out of time loops back to the deadline check, which then throws.
    if (polled <= 0) continue;
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw lastError("recv");
    // The server closing the connection marks the end of the reply.
    if (count == 0) return data;
    data.append(buffer, static_cast<size_t>(count));
  }
}

HttpReply parseReply(const std::string& data) {
  const size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos || !boost::starts_with(data, "HTTP/1.")) {
    throw std::runtime_error("not an HTTP reply");
  }
  std::vector<std::string> lines;
  const std::string head = data.substr(0, headEnd);
  // Lines are split on "\n" alone, so each still ends in "\r"; trimming the values removes it.
  boost::split(lines, head, boost::is_any_of("\n"));
  HttpReply reply;
  // "HTTP/1.1 404 Not Found" gives stoi("404 Not Found"), which stops at the space and returns
  // 404.
  reply.status = std::stoi(lines.front().substr(lines.front().find(' ') + 1));
  for (size_t index = 1; index < lines.size(); ++index) {
    const size_t colon = lines[index].find(':');
    if (colon == std::string::npos) continue;
    // A header that appears twice keeps its last value.
    reply.headers[boost::to_lower_copy(lines[index].substr(0, colon))] =
        boost::trim_copy(lines[index].substr(colon + 1));
  }
  // The body is everything after the blank line, taken as it came.
  reply.body = data.substr(headEnd + 4);
  return reply;
}

}  // namespace

std::string HttpReply::header(const std::string& name) const {
  // Names are stored lower-cased, so the lookup ignores case. A missing header gives an empty
  // string.
  const auto found = headers.find(boost::to_lower_copy(name));
  return found == headers.end() ? std::string() : found->second;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headerLines, const std::string& body,
                      std::chrono::milliseconds timeout) {
  const FileDescriptor connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) throw lastError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw lastError("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  for (const std::string& line : headerLines) request += line + "\r\n";
  // A POST always states its length, even when it is zero; other methods state it only when they
  // have a body.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  sendAll(connection.get(), request);
  return parseReply(receiveAll(connection.get(), timeout));
}

}  // namespace corvalynth::test
