#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <optional>
#include <string>

#include "foundation/files/DurableWrites.h"
#include "repository/Configuration.h"
#include "repository/FolderSwap.h"
#include "repository/PluginTask.h"

namespace corvalynth {

class AheadWork;
class IntactCheckAhead;
class CommandClient;
class CommandTask;
class DataLoader;

// Installs a plug-in's bundle of one format from the release's package: the
// package holds one bundle folder per format, named fileName + "." + the
// format's package extension.
//
// The bundle is unpacked beside its place first and then swapped in by
// renames, so that a failed fetch, unpack or swap leaves the installed bundle
// as it was: the bundle's place holds a whole bundle or nothing.
class PluginInstallationTask : public PluginTask {
 public:
  // `fileName` must be a plain file name (UnsafeIndexName otherwise).
  PluginInstallationTask(boost::shared_ptr<CommandClient> commandClient, boost::shared_ptr<DataLoader> dataLoader,
                         std::wstring id, std::wstring displayName, std::wstring fileName, std::wstring packageFile,
                         PluginFormat format);

  ~PluginInstallationTask() override;

  TaskState runStep() override;
  // Also has the bundle checked and unpacked beside its place as soon as the
  // package is there, ahead of the task's turn; the turn then only swaps it in.
  void fetchAhead() override;
  void cancel() override;
  // 0 until the fetch starts, then its progress times 0.9.
  float progress() const override;
  std::wstring actionText() const override;
  // Empty exactly when something is at targetPath().
  std::wstring missingText() const override;

  // The installed bundle: the format's folder joined with fileName + "." +
  // the installed extension.
  const std::string& targetPath() const { return swap_.targetPath(); }
  // Hidden siblings of the bundle: where it is unpacked before it is put in
  // place, and where the installed one waits meanwhile.
  const std::string& stagingPath() const { return swap_.stagingPath(); }
  const std::string& asidePath() const { return swap_.asidePath(); }
  const std::wstring& id() const { return id_; }
  const std::wstring& packageFile() const { return packageFile_; }
  const PluginFormat& format() const { return format_; }

 protected:
  PackageFetch* packageFetch() override { return &package_; }

 private:
  // The steps once the package is there: unpack, replace, report.
  TaskState installFrom(const std::string& packagePath);
  // Whether the installed bundle is what the package holds and, when it is
  // not, the package's bundle unpacked beside its place: ahead of the task's
  // turn or in it.
  struct Unpacked {
    bool intact = false;
    boost::shared_ptr<CommandTask> clear;  // of what an interrupted run left unpacked
    boost::shared_ptr<CommandTask> unzip;
    durable::WriteMark written;  // once unpacked
  };
  Unpacked unpack(const std::string& packagePath);
  // The outcome of the unpacking done ahead, or of one done now.
  Unpacked unpackedFor(const std::string& packagePath);
  std::wstring packagePrefix() const;

  const std::wstring id_;
  const std::wstring displayName_;
  const std::wstring fileName_;
  const std::wstring packageFile_;
  const PluginFormat format_;
  PackageFetch package_;
  const boost::shared_ptr<CommandClient> commandClient_;
  FolderSwap swap_;
  boost::shared_ptr<AheadWork> ahead_;   // made by the first fetchAhead
  std::unique_ptr<IntactCheckAhead> intactCheck_;  // likewise
  std::optional<Unpacked> unpackedAhead_;  // set by the ahead work
};

}  // namespace corvalynth
