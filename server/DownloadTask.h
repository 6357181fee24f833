#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "server/FileOutputStream.h"
#include "server/HTTPRequestTask.h"

namespace corvalynth {

// An HTTP request whose body goes into a file of the download cache. The body
// is written to the target followed by ".part", which replaces the target only
// after a complete transfer (one whose length is the length the server gave);
// after a failed one the ".part" file is removed. The target followed by ".meta" keeps the
// Last-Modified and ETag values of the stored copy, for a conditional request
// next time; a meta file newer than the program's start marks the target as
// current for this run, and no request is made for it at all. A download into
// the data folder holds the folder's lock (DataFolderLock) for its whole run,
// so runs of other processes never share its side files.
class DownloadTask : public HTTPRequestTaskBase {
 public:
  DownloadTask(std::wstring url, std::string targetPath, HeaderMap headers = {}, const TransferLimits& limits = {});

  // Done means the target holds a current copy: fetched now, confirmed by a
  // 304 answer, or current for this run already.
  TaskState run() override;

  virtual std::string targetPath() const { return targetPath_; }
  // Creates the ".part" file anew (writable only by this account) and makes
  // it the request's output.
  virtual std::optional<Error> openOutput();

  const std::wstring& url() const { return url_; }

 protected:
  bool restartOutput() override;
  Error outputError() const override;
  // A file is stored only when its length is the one the server gave.
  bool needsCheckedLength() const override { return true; }

 private:
  // False when the meta file marks the target as current for this run;
  // otherwise fills in the stored values (empty when there is no meta file).
  bool readMeta(std::wstring& lastModified, std::wstring& eTag) const;
  // Whether the target is a regular file that no other account may have
  // changed (owned by this account or root, not writable by group or others).
  bool hasTrustedTarget() const;
  // Replaces the meta file; on failure no stale meta file is left behind.
  void writeMeta(const std::wstring& lastModified, const std::wstring& eTag) const;
  // Puts the ".part" file in the target's place and records its meta data.
  TaskState storeNewCopy();
  // Logs the error as a warning, records it and gives the failed state.
  TaskState fail(Error error);

  std::wstring url_;
  std::string targetPath_;
  std::string metaPath_;
  std::string partPath_;
  HeaderMap headers_;
  boost::shared_ptr<FileOutputStream> file_;
};

// The wall-clock second at which the program started.
std::int64_t processStartTime();

namespace detail {
// Tests move the program's start to check the freshness rule.
void setProcessStartTime(std::int64_t seconds);
}  // namespace detail

namespace detail {
// The two lines of a ".meta" file: Last-Modified, then ETag (empty when missing).
void readMetaLines(std::istream& in, std::wstring& lastModified, std::wstring& eTag);
}  // namespace detail

}  // namespace corvalynth
