/*
 * Runs tools/standin_server.py as a child process and talks to it over loopback HTTP. The
 * constructor starts the child and reads its first output line, "PORT <n>", before anything else.
 * Every later call goes through control(), a request to /__control/<name>. The request log comes
 * back as JSON and is turned into RequestRecord values, while fault rules are sent as JSON text.
 */
#include "tests/support/StandInServer.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackHttp.h"

namespace corvalynth::test {

namespace {

const std::string kPortPrefix = "PORT ";

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A missing member becomes "" or 0 instead of throwing. Each member of "headers" becomes one map
// entry, and a later duplicate name replaces an earlier one.
RequestRecord parseRecord(const boost::property_tree::ptree& node) {
  RequestRecord record;
  record.method = node.get("method", "");
  record.target = node.get("target", "");
  record.path = node.get("path", "");
  record.query = node.get("query", "");
  record.range = node.get("range", "");
  record.ifNoneMatch = node.get("ifNoneMatch", "");
  record.ifModifiedSince = node.get("ifModifiedSince", "");
  record.ifRange = node.get("ifRange", "");
  record.status = node.get("status", 0);
  record.fault = node.get("fault", "");
  record.rule = node.get("rule", "");
  record.client = node.get("client", "");
  if (const auto headers = node.get_child_optional("headers")) {
    for (const auto& [name, value] : *headers) record.headers[name] = value.data();
  }
  return record;
}

}  // namespace

StandInServer::StandInServer(const std::string& documentRoot) : StandInServer(documentRoot, Options()) {}

StandInServer::StandInServer(const std::string& documentRoot, const Options& options) {
  // The child gets this process's id and a lifetime in seconds, so it can end by itself when
  // either runs out.
  std::vector<std::string> command{pythonInterpreter(), toolScript("standin_server.py"),
                                   "--root", documentRoot,
                                   "--parent-pid", std::to_string(getpid()),
                                   "--lifetime", std::to_string(options.lifetime.count())};
  if (!options.scriptFile.empty()) command.insert(command.end(), {"--script", options.scriptFile});
  if (!options.logFile.empty()) command.insert(command.end(), {"--log", options.logFile});
  process_ = std::make_unique<ChildProcess>(command, true);
  const auto line = process_->readLine();
  // Any first line that does not begin with "PORT " ends the child before the throw, so a failed
  // start does not leave it running.
  if (!line || line->rfind(kPortPrefix, 0) != 0) {
    process_->terminate();
    throw std::runtime_error("the stand-in server did not report its port");
  }
  // For example, "PORT 41234" gives 41234.
  port_ = std::stoi(line->substr(kPortPrefix.size()));
  process_->closeOutput();
}

StandInServer::~StandInServer() {
  stop();
}

pid_t StandInServer::pid() const {
  return process_->pid();
}

std::string StandInServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string StandInServer::url(const std::string& path) const {
  return baseUrl() + path;
}

std::string StandInServer::control(const std::string& method, const std::string& name,
                                   const std::string& body) const {
  // A non-200 answer throws with the server's body as its message, so callers never see a failed
  // control call as a result.
  const HttpReply reply = httpRequest(port_, method, "/__control/" + name, {}, body);
  if (reply.status != 200) {
    throw std::runtime_error("stand-in control " + method + " " + name + " failed: " + reply.body);
  }
  return reply.body;
}

std::vector<RequestRecord> StandInServer::requests() const {
  std::istringstream reply(control("GET", "requests"));
  boost::property_tree::ptree document;
  boost::property_tree::read_json(reply, document);
  std::vector<RequestRecord> records;
  for (const auto& entry : document.get_child("requests")) records.push_back(parseRecord(entry.second));
  return records;
}

// Filters the whole log in this process, comparing the decoded path without its leading slash,
// e.g. "files/pattern.bin".
std::vector<RequestRecord> StandInServer::requestsFor(const std::string& path) const {
  std::vector<RequestRecord> matching;
  for (RequestRecord& record : requests()) {
    if (record.path == path) matching.push_back(std::move(record));
  }
  return matching;
}

void StandInServer::clearRequests() {
  control("DELETE", "requests");
}

void StandInServer::script(const std::string& rulesJson) {
  control("POST", "script", rulesJson);
}

void StandInServer::script(const std::string& path, const std::string& faultJson) {
  // Splices "path" in as the object's first member. For example, path x with {"status": 503} gives
  // {"path": "x", "status": 503}. For {}, the first member found is '}', so no comma is added and
  // the result is {"path": "x"}.
  const size_t open = faultJson.find('{');
  const size_t firstMember = faultJson.find_first_not_of(" \t\r\n", open + 1);
  if (open == std::string::npos || firstMember == std::string::npos) {
    throw std::invalid_argument("a fault is a JSON object: " + faultJson);
  }
  const std::string separator = faultJson[firstMember] == '}' ? "" : ", ";
  script("{\"path\": " + jsonString(path) + separator + faultJson.substr(open + 1));
}

void StandInServer::clearScript() {
  control("DELETE", "script");
}

int StandInServer::releaseStalls() {
  std::istringstream reply(control("POST", "release"));
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(reply, tree);
  // get<int> throws when the answer has no "released" member.
  return tree.get<int>("released");
}

void StandInServer::stop() {
  if (process_) process_->terminate();
}

}  // namespace corvalynth::test
