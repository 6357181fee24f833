#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/DownloadTask.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

// A sandbox with the server stand-in serving "<base>/www", and transfers that
// count a stall of one second as a broken connection and retry without a pause.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest();
  ~ServerTest() override;

  // The stand-in's URL of a path, as the program takes it.
  std::wstring url(const std::string& path) const;
  // A file of the document root with the fixture pattern.
  void servePattern(const std::string& path, std::uint64_t size) const;

  // The tests move the program's start to check the cache's freshness rule;
  // it is put back when the test ends.
  ScopedRestore processStart{[saved = processStartTime()] { detail::setProcessStartTime(saved); }};
  // The limits come back afterwards.
  ScopedRestore stallTimeout = restoringValueOf(detail::stallTimeoutSeconds);
  ScopedRestore retryLimit = restoringValueOf(detail::retryLimit);
  ScopedRestore maxRedirects = restoringValueOf(detail::maxRedirects);
  ScopedRestore retryPause = restoringValueOf(detail::retryPauseMilliseconds);
  ScopedRestore smallRequestDeadline = restoringValueOf(detail::smallRequestDeadlineSeconds);
  TempRoot sandbox;
  const std::string www;
  std::unique_ptr<StandInServer> server;
};

// How often `needle` occurs in `text`.
std::size_t countOf(const std::wstring& text, const std::wstring& needle);

}  // namespace corvalynth::test
