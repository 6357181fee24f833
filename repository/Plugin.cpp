#include "repository/Plugin.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "foundation/BundleInfo.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/TaskExecutor.h"
#include "repository/IndexNames.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::wstring requiredName(const boost::property_tree::ptree& entry, const std::string& key) {
  return utf8ToWide(requirePlainName(key, entry.get<std::string>(key)));
}

}  // namespace

namespace detail {

std::uint32_t parsePluginColor(const std::string& text) {
  try {
    return static_cast<std::uint32_t>(std::stoi(text, nullptr, 16)) | 0xFF000000u;
  } catch (const std::logic_error&) {  // no digit, or out of range
    return Plugin::kDefaultColor;
  }
}

}  // namespace detail

Plugin::Plugin(const boost::property_tree::ptree& entry, boost::shared_ptr<Configuration> configuration)
    : configuration_(std::move(configuration)),
      id_(requiredName(entry, "id")),
      displayName_(requiredName(entry, "displayName")),
      fileName_(requiredName(entry, "fileName")),
      tagLine_(utf8ToWide(entry.get<std::string>("tagLine", ""))) {
  if (auto color = entry.get_optional<std::string>("color")) color_ = detail::parsePluginColor(*color);
}

void Plugin::addVersion(PackedVersion version) {
  versions_.insert(version);
  if (version > highestVersion_) highestVersion_ = version;
}

void Plugin::addFormat(const std::wstring& key) {
  formatKeys_.insert(key);
}

void Plugin::detectInstalled() {
  installedVersion_ = 0;
  installedFormats_.clear();
  for (const PluginFormat& format : configuration_->formats) {
    if (!format.enabled || !hasFormat(format.key)) continue;
    const std::string bundle = joinPath(format.folder, wideToUtf8(fileName_ + L"." + format.installedExtension));
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(bundle, error);
    if (status.type() == boost::filesystem::file_not_found) continue;
    if (status.type() == boost::filesystem::status_error) {
      logWarning(L"Could not look for " + displayName_ + L" " + format.displayName + L" files at '" +
                 utf8ToWide(bundle) + L"': " + utf8ToWide(error.message()));
      continue;
    }
    PackedVersion version =
        format.type == PluginFormatType::bank ? highestVersion_ : readBundleInfo(bundle).version;
    if (version == 0) version = 1;
    if (installedVersion_ == 0 || version < installedVersion_) installedVersion_ = version;
    installedFormats_.insert(format.type);
  }
  changed.emit(*this);
}

void Plugin::queueTask(const boost::shared_ptr<PluginTask>& task, TaskExecutor& executor) {
  tasks_.push_back(task);
  task->finished.then(shared_from_this(), this, &Plugin::onTaskFinished);
  executor.submit(task);
}

void Plugin::onTaskFinished(Task&) {
  for (const auto& task : tasks_) {
    if (!isFinal(task->state())) return;
  }
  tasks_.clear();
  detectInstalled();
}

}  // namespace corvalynth
