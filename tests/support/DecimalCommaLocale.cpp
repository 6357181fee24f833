#include "tests/support/DecimalCommaLocale.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "tests/support/ChildProcess.h"

namespace corvalynth::test {

namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

bool decimalComma() {
  return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

// Where generated locales are kept between test processes.
std::string generatedLocales() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  return build ? std::string(build) + "/test-locales" : "/tmp/corvalynth-test-locales-" + std::to_string(getuid());
}

// Compiles the locale from Debian's locale sources into `folder`; test
// processes may do this at the same time, so each writes its own copy and
// renames it into place (the first one wins). An empty answer on success.
std::string generate(const std::string& folder) {
  namespace fs = boost::filesystem;
  const std::string target = folder + "/" + kLocale;
  boost::system::error_code error;
  if (fs::exists(target + "/LC_NUMERIC", error)) return {};
  const std::string scratch = folder + "/.generating-" + std::to_string(getpid());
  fs::create_directories(scratch, error);
  if (error) return "cannot create " + scratch + ": " + error.message();
  std::string output;
  // -c: some sources draw warnings that would otherwise withhold the result.
  const int status = runProgram({"localedef", "-c", "-i", "de_DE", "-f", "UTF-8", scratch + "/" + kLocale}, &output);
  if (!fs::exists(scratch + "/" + std::string(kLocale) + "/LC_NUMERIC", error)) {
    fs::remove_all(scratch, error);
    return "localedef -i de_DE -f UTF-8 made no locale (status " + std::to_string(status) +
           "); Debian's \"locales\" package holds its sources";
  }
  fs::rename(scratch + "/" + kLocale, target, error);  // fails when another process was first
  fs::remove_all(scratch, error);
  return fs::exists(target + "/LC_NUMERIC", error) ? std::string() : "the generated locale did not land in " + folder;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() : savedLocale_(std::setlocale(LC_ALL, nullptr)) {
  if (std::setlocale(LC_ALL, kLocale) && decimalComma()) return;
  const std::string folder = generatedLocales();
  problem_ = generate(folder);
  if (!problem_.empty()) return;
  if (const char* path = std::getenv("LOCPATH")) savedLocalePath_ = path;
  setenv("LOCPATH", folder.c_str(), 1);
  localePathSet_ = true;
  if (!std::setlocale(LC_ALL, kLocale)) {
    problem_ = std::string("the generated ") + kLocale + " in " + folder + " does not load";
  } else if (!decimalComma()) {
    problem_ = std::string(kLocale) + " has no decimal comma";
  }
}

DecimalCommaLocale::~DecimalCommaLocale() {
  std::setlocale(LC_ALL, savedLocale_.c_str());
  if (!localePathSet_) return;
  if (savedLocalePath_) {
    setenv("LOCPATH", savedLocalePath_->c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
}

}  // namespace corvalynth::test
