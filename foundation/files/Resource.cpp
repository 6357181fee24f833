#include "foundation/files/Resource.h"

#include <boost/filesystem/operations.hpp>
#include <forward_list>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::string& folder() {
  static std::string path;
  return path;
}

// Newest first; looked up by a linear scan.
std::forward_list<std::unique_ptr<Resource>>& cache() {
  static std::forward_list<std::unique_ptr<Resource>> entries;
  return entries;
}

// What exists answered, by name: the bundle's files do not change while the
// program runs, and the main list asks once per plug-in.
std::unordered_map<std::wstring, bool>& existence() {
  static std::unordered_map<std::wstring, bool> answers;
  return answers;
}

std::string pathOf(const std::wstring& name) {
  return joinPath(folder(), wideToUtf8(name));
}

}  // namespace

Resource::Resource(std::wstring name) : data_(std::make_shared<std::string>()), name_(std::move(name)) {}

Resource::~Resource() = default;

bool Resource::exists(const std::wstring& name) {
  const auto known = existence().find(name);
  if (known != existence().end()) return known->second;
  boost::system::error_code error;
  const bool regularFile = boost::filesystem::is_regular_file(pathOf(name), error);
  existence().emplace(name, regularFile);
  return regularFile;
}

const Resource& Resource::load(const std::wstring& name) {
  for (const std::unique_ptr<Resource>& resource : cache()) {
    if (resource->name_ == name) return *resource;
  }
  std::unique_ptr<Resource> resource(new Resource(name));
  // Only a regular file is opened: a folder would report a bogus length.
  std::ifstream in;
  if (exists(name)) in.open(pathOf(name), std::ios::binary | std::ios::ate);
  if (in.is_open()) {
    const std::streamoff length = in.tellg();
    in.seekg(0);
    if (length < 1) {
      logWarning(L"Trying to load zero size resource: '" + name + L"'");
    } else {
      std::string& bytes = *resource->data_;
      bytes.resize(static_cast<std::size_t>(length));
      in.read(bytes.data(), length);
      bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
  }
  cache().push_front(std::move(resource));
  return *cache().front();
}

void initResourceFolder() {
  folder() = joinPath(paths().bundlePath, "Contents/Resources");
  existence().clear();
}

const std::string& resourceFolder() {
  return folder();
}

void releaseResources() {
  cache().clear();
  existence().clear();
}

namespace detail {

void setResourceFolder(const std::string& path) {
  folder() = path;
  existence().clear();
}

}  // namespace detail

}  // namespace corvalynth
