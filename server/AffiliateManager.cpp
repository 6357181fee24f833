/*
 * Works out the affiliate tag at start-up from the arguments or from the account's affiliate file,
 * and keeps that file in step. detect picks the source: a parenthesised argument wins and is
 * saved, an existing file is loaded, and with no file an empty tag is saved. Failures of save and
 * load become warnings only, and a failed load leaves the tag empty.
 */
#include "server/AffiliateManager.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

void AffiliateManager::detect(const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments) {
    if (startsWith(argument, L"(") && endsWith(argument, L")")) {
      // "(summer)" gives "summer" (from index 1, 8 - 2 = 6 characters); "()" gives an empty tag,
      // which is saved too.
      tag_ = argument.substr(1, argument.size() - 2);
      save();
      return;
    }
  }
  boost::system::error_code error;
  // When the check itself fails, exists gives false, so the tag is cleared and saved empty.
  if (boost::filesystem::exists(affiliateFilePath(paths()), error)) {
    load();
  } else {
    tag_.clear();
    save();
  }
}

void AffiliateManager::save() {
  std::ostringstream record;
  writeDataToStream(tag_, record);
  const std::string path = affiliateFilePath(paths());
  boost::system::error_code error;
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), error);
  if (!error) writeFileReplacing(path, record.str(), kOwnerFileMode, error);
  if (error) logWarning(L"Could not save affiliate file: " + widenBytes(error.message()));
}

void AffiliateManager::load() {
  tag_.clear();
  try {
    boost::system::error_code error;
    std::string bytes;
    switch (readTrustedFile(affiliateFilePath(paths()), bytes, error)) {
      case TrustedRead::untrusted:
        logWarning(untrustedFileWarning("affiliate"));
        return;
      case TrustedRead::unreadable:
        // Throwing sends an unreadable file to the one catch below, which logs it.
        throw boost::system::system_error(error);
      case TrustedRead::read:
        break;
    }
    std::istringstream in(bytes);
    in.exceptions(std::ios::failbit | std::ios::badbit);
    // A length beyond the file's end fails after reading what is there, so a
    // forged length costs no more memory than the file holds.
    tag_ = readStringFromStream(in);
  } catch (const std::exception& e) {
    logWarning(L"Could not load affiliate file: " + widenBytes(e.what()));
  }
}

}  // namespace corvalynth
