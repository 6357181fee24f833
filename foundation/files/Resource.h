#pragma once

#include <memory>
#include <string>

namespace corvalynth {

// A file of the application bundle's resource folder (fonts, icons, images,
// texts), read once and kept in a process-wide cache until releaseResources.
// Main thread only.
class Resource {
 public:
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource();

  // Whether the name is a regular file (links followed); reads nothing. The
  // answer is kept, like a loaded resource, until releaseResources.
  static bool exists(const std::wstring& name);
  // The cached resource of that exact name, read on first request. A missing
  // file gives empty data, silently; an empty file gives empty data and a
  // warning. Either result stays cached like any other.
  static const Resource& load(const std::wstring& name);

  // The file's raw bytes.
  const std::string& data() const { return *data_; }
  // The same bytes, shared: they outlive releaseResources while held.
  std::shared_ptr<const std::string> sharedData() const { return data_; }
  const std::wstring& name() const { return name_; }

 private:
  explicit Resource(std::wstring name);

  std::shared_ptr<std::string> data_;
  std::wstring name_;
};

// Sets the resource folder: the bundle's "Contents/Resources". Until then
// names are taken relative to the current folder.
void initResourceFolder();
const std::string& resourceFolder();
// Frees every cached resource; references to them dangle afterwards (bytes
// taken with sharedData stay while held).
void releaseResources();

namespace detail {
// Points the resource folder elsewhere (tests with their own bundle).
void setResourceFolder(const std::string& folder);
}  // namespace detail

}  // namespace corvalynth
