#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "server/FileOutputStream.h"
#include "server/HTTPRequestTask.h"

namespace corvalynth {

namespace detail {
// The content of a ".meta" file: the validators of the stored copy and its
// length in bytes (unknown in a file written before lengths were recorded).
// `current` says whether the file marks the copy as current for this run.
struct CacheMeta {
  std::wstring lastModified;
  std::wstring eTag;
  std::optional<std::uint64_t> length;
  bool current = false;
};
}  // namespace detail

// An HTTP request whose body goes into a file of the download cache. The body
// is written to the target followed by ".part", which replaces the target only
// after a complete transfer (one whose length is the length the server gave);
// after a failed one the ".part" file is removed. The target followed by ".meta" keeps the
// Last-Modified and ETag values of the stored copy, for a conditional request
// next time, and the copy's length; a meta file newer than the program's start
// marks the target as current for this run, and no request is made for it at
// all. A stored copy whose length is not the recorded one (cut short, emptied,
// or from before lengths were recorded) is fetched again whole, without a
// conditional header, whatever the meta file's time. A download into
// the data folder or the account's cache holds the installations' lock
// (DataFolderLock) for its whole run, so other runs of the account (of root,
// for root's) never share its side files.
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
  std::optional<Error> openOutputForBody() override;
  Error outputError() const override;
  // A file is stored only when its length is the one the server gave.
  bool needsCheckedLength() const override { return true; }

 private:
  // What the meta file says; nothing when there is none.
  std::optional<detail::CacheMeta> readMeta() const;
  // The target's length when it is a regular file that no other account may
  // have changed (owned by this account or root, not writable by group or
  // others); nothing otherwise. `exists` tells whether anything is there.
  std::optional<std::uint64_t> trustedTargetLength(bool& exists) const;
  // For a target of this length already in the cache: adds the conditional
  // header that its meta file allows to `headers`; none when the length is not
  // the recorded one. False when the copy is current for this run and no
  // request is needed.
  bool addConditionalHeader(std::uint64_t length, HeaderMap& headers) const;
  // Replaces the meta file; on failure no stale meta file is left behind.
  static void writeMeta(const std::string& metaPath, const std::wstring& lastModified, const std::wstring& eTag,
                        std::uint64_t length);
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
// The lines of a ".meta" file: Last-Modified, then ETag (empty when missing),
// then the length as decimal digits (unknown when missing or not a number).
CacheMeta readMetaLines(std::istream& in);
}  // namespace detail

}  // namespace corvalynth
