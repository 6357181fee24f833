#include "privileged/FileCommands.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "foundation/files/FileSystem.h"
#include "foundation/logging/Logging.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"
#include "zip/ZipExtraction.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace fs = boost::filesystem;

namespace {

// What one command came to; with a failure, the message holds the reason.
enum class CommandResult { success, failure, permissionDenied };

using Executor = CommandResult (*)(const Command&, std::wstring&);

constexpr CommandResult kSuccess = CommandResult::success;
constexpr CommandResult kFailure = CommandResult::failure;
constexpr CommandResult kDenied = CommandResult::permissionDenied;

bool hasCode(const boost::system::error_code& error, std::errc code) {
  const boost::system::error_condition condition = error.default_error_condition();
  return condition.category() == boost::system::generic_category() && condition.value() == static_cast<int>(code);
}

CommandResult deniedWhen(const boost::system::error_code& error, std::initializer_list<std::errc> codes) {
  for (std::errc code : codes) {
    if (hasCode(error, code)) return kDenied;
  }
  return kFailure;
}

std::string parentPath(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// Completes a relative path against the current folder; a failure to read
// the current folder throws the file-system library's error.
std::string completePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return joinPath(fs::current_path().string(), path);
}

bool requireAbsolute(const std::string& path, std::wstring& message) {
  if (!path.empty() && path.front() == '/') return true;
  message = L"Absolute path required, got: '" + quotedPath(pathToWide(path)) + L"'. Please check installation folders.";
  return false;
}

// The path must lie at least three elements below the root, counted on the
// normalised path: "/Library/Audio/" is two deep like "/Library/Audio" (with
// administrator rights a closing "/" must not let a command reach a top-level
// system folder). "." and ".." elements are refused before counting:
// "/Library/Audio/../../x" has three elements but lies directly in the root.
bool passesRootGuard(const std::string& path, const wchar_t* rootMessage, std::wstring& message) {
  unsigned elements = 0;
  bool dotElement = false;
  for (const std::wstring& element : split(pathToWide(path), L'/')) {
    if (element == L"." || element == L"..") dotElement = true;
    if (!element.empty()) ++elements;
  }
  if (!dotElement && elements > 2) return true;
  message = rootMessage;
  return false;
}

// The lexical normal form of an absolute path, without a closing "/".
std::string comparable(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  if (normal.filename() == ".") normal = normal.parent_path();  // a closing "/"
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folders that no command may remove, move, replace or open up to
// everybody, whatever their depth: the system's own, the maker's parent
// folder, the folders that hosts search for plug-ins (the parents of the
// default plug-in folders and the users' own plug-in folders), and the home
// folders of this account and of the account that started the command
// client. Each both as it is and as placed in the sandbox.
std::vector<std::string> protectedFolders() {
  std::vector<std::string> folders;
  const auto add = [&](const std::string& folder) {
    folders.push_back(comparable(folder));
    folders.push_back(comparable(systemPath(folder)));
  };
  for (const char* folder : folders::kSystemFolders) add(folder);
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) add(parentPath(entry.folder));
  std::vector<std::string> homes{paths().homeFolder};
  if (const char* home = std::getenv("HOME"); home && *home == '/') homes.push_back(home);
  if (const auto account = startingAccountIfSet()) homes.push_back(homeFolderOfAccount(*account));
  for (const std::string& home : homes) {
    if (home.empty() || home.front() != '/') continue;
    folders.push_back(comparable(home));
    for (const char* folder : folders::kUserPluginFolders) folders.push_back(comparable(joinPath(home, folder)));
  }
  return folders;
}

bool passesProtectedGuard(const std::string& path, std::wstring& message) {
  const std::vector<std::string> folders = protectedFolders();
  if (std::find(folders.begin(), folders.end(), comparable(path)) == folders.end()) return true;
  message = L"Cannot change the system folder '" + pathToWide(path) + L"'. Please check installation folders.";
  return false;
}

// No command follows a symbolic link that another account planted in a
// folder others may write to. With `itself` the path's last element is
// checked too; otherwise only the folders on the way to it (a command that
// acts on a link there never follows it).
bool passesLinkGuard(const std::string& path, bool itself, std::wstring& message) {
  std::string checked = path;
  while (checked.size() > 1 && checked.back() == '/') checked.pop_back();
  if (!itself) checked = parentPath(checked);
  boost::system::error_code error;
  if (checkLinksOnPath(checked, error)) return true;
  message = L"Refusing to follow a symbolic link of another account on the way to '" + pathToWide(path) + L"'.";
  return false;
}

// The absolute-path guard, then the root guard, on one path.
bool passesGuards(const std::string& path, const wchar_t* rootMessage, std::wstring& message) {
  return requireAbsolute(path, message) && passesRootGuard(path, rootMessage, message);
}

bool hasWordCount(const Command& command, std::size_t count, const wchar_t* brokenMessage, std::wstring& message) {
  if (command.size() == count) return true;
  message = brokenMessage + formatWordList(command);
  return false;
}

// Whether the path itself (not a folder on the way) is a symbolic link.
bool isSymbolicLink(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  boost::system::error_code error;
  return fs::symlink_status(path, error).type() == fs::symlink_file;
}

// The step that creates missing folders treats an existing one as done.
bool createFolders(const std::string& folder, boost::system::error_code& error) {
  fs::create_directories(folder, error);
  if (hasCode(error, std::errc::file_exists)) error.clear();
  return !error;
}

CommandResult executeCreate(const Command& command, std::wstring& message) {
  if (!hasWordCount(command, 2, L"Broken create command received: ", message)) return kFailure;
  boost::system::error_code error;
  std::string folder = command[1];
  if (folder.empty() || folder.front() != '/') {
    const fs::path current = fs::current_path(error);
    if (!error) folder = joinPath(current.string(), folder);
  }
  if (error) {
    message = L"fs::absolute failed on path: '" + pathToWide(command[1]) + L"'";
    return deniedWhen(error, {std::errc::operation_not_permitted, std::errc::permission_denied});
  }
  if (!passesGuards(folder, L"Cannot create folder in root. Please check installation folders.", message) ||
      !passesProtectedGuard(folder, message) || !passesLinkGuard(folder, true, message)) {
    return kFailure;
  }

  const std::wstring shownPath = pathToWide(parentPath(folder));
  if (!createFolders(folder, error)) {
    message = L"Could not create directory '" + shownPath + L"': " + systemErrorText(error);
    return deniedWhen(error, {std::errc::permission_denied});
  }
  // Something other than a folder in its place is no success.
  if (!fs::is_directory(folder, error)) {
    if (!error) error = boost::system::errc::make_error_code(boost::system::errc::file_exists);
    message = L"Could not create directory '" + shownPath + L"': " + systemErrorText(error);
    return kFailure;
  }
  tryRelaxPermissions(folder, error);
  if (error) {
    message = L"Could not set permissions on '" + shownPath + L"': " + systemErrorText(error);
    return deniedWhen(error, {std::errc::permission_denied, std::errc::operation_not_permitted});
  }
  return kSuccess;
}

// The common part of "copy", "merge" and "move": word count, completed and
// guarded paths, and the target's parent folder made.
// With `bothEnds` (a move) neither end may be a protected folder.
bool prepareTransfer(const Command& command, const wchar_t* brokenMessage, const wchar_t* rootMessage, bool bothEnds,
                     std::string& source, std::string& target, std::wstring& message, CommandResult& result) {
  result = kFailure;
  if (!hasWordCount(command, 3, brokenMessage, message)) return false;
  source = completePath(command[1]);
  target = completePath(command[2]);
  if (!requireAbsolute(source, message) || !passesGuards(target, rootMessage, message) ||
      (bothEnds && (!passesProtectedGuard(source, message) || !passesProtectedGuard(target, message))) ||
      !passesLinkGuard(source, false, message) || !passesLinkGuard(target, false, message)) {
    return false;
  }

  const std::string parent = parentPath(target);
  boost::system::error_code error;
  if (!createFolders(parent, error)) {
    message = L"Could not create directory '" + pathToWide(parent) + L"': " + systemErrorText(error);
    result = deniedWhen(error, {std::errc::permission_denied});
    return false;
  }
  return true;
}

CommandResult copyOrMerge(const Command& command, bool merge, std::wstring& message) {
  std::string source;
  std::string target;
  CommandResult result = kFailure;
  if (!prepareTransfer(command, merge ? L"Broken merge command received: " : L"Broken copy command received: ",
                       merge ? L"Cannot merge files to root. Please check installation folders."
                             : L"Cannot copy files to root. Please check installation folders.",
                       false, source, target, message, result)) {
    return result;
  }
  boost::system::error_code error;
  // Never through a link: with administrator rights that would read or write
  // wherever whoever placed the link wanted.
  if (isSymbolicLink(source) || isSymbolicLink(target)) {
    error = boost::system::errc::make_error_code(boost::system::errc::too_many_symbolic_link_levels);
  } else {
    copyPath(source, target, error, merge);
  }
  if (error) {
    message = (merge ? L"Could not merge '" : L"Could not copy '") + pathToWide(source) + L"' to '" +
              pathToWide(target) + L"': " + systemErrorText(error);
    return deniedWhen(error, {std::errc::permission_denied});
  }
  return kSuccess;
}

CommandResult executeCopy(const Command& command, std::wstring& message) {
  return copyOrMerge(command, false, message);
}

CommandResult executeMerge(const Command& command, std::wstring& message) {
  return copyOrMerge(command, true, message);
}

CommandResult executeMove(const Command& command, std::wstring& message) {
  std::string source;
  std::string target;
  CommandResult result = kFailure;
  if (!prepareTransfer(command, L"Broken move command received: ",
                       L"Cannot move files to root. Please check installation folders.", true, source, target, message,
                       result)) {
    return result;
  }
  boost::system::error_code error;
  fs::rename(source, target, error);
  if (error) {
    message =
        L"Could not move '" + pathToWide(source) + L"' to '" + pathToWide(target) + L"': " + systemErrorText(error);
    return deniedWhen(error, {std::errc::permission_denied});
  }
  return kSuccess;
}

// Presets in the data folder are data shared by every account; everything
// else unpacked here (bundles, dependencies, the core) is code.
UnpackedAccess unpackedAccessFor(const std::string& target) {
  const std::string presets = joinPath(paths().dataFolder, "presets") + "/";
  std::string folder = target;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder = fs::path(folder).lexically_normal().string() + "/";
  return folder.compare(0, presets.size(), presets) == 0 ? UnpackedAccess::sharedData : UnpackedAccess::code;
}

CommandResult executeUnzip(const Command& command, std::wstring& message) {
  if (!hasWordCount(command, 4, L"Broken unzip command received: ", message)) return kFailure;
  const std::string zipPath = command[1];
  if (!requireAbsolute(zipPath, message)) return kFailure;
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(zipPath, error);
  if (error || status.type() == fs::file_not_found) {
    message = L"Source zip does not exist: '" + quotedPath(pathToWide(command[1])) +
              L"'. Please check installation folders.";
    return kFailure;
  }
  const std::string target = command[3];
  if (!passesGuards(target, L"Cannot unzip into root. Please check installation folders.", message) ||
      !passesLinkGuard(zipPath, false, message) || !passesLinkGuard(target, true, message)) {
    return kFailure;
  }
  // The package is unpacked from the very file that was checked.
  const FileDescriptor zip(openRegularFile(zipPath, O_RDONLY, error));
  if (!zip && hasCode(error, std::errc::permission_denied)) {
    message = L"Could not read '" + pathToWide(command[1]) + L"': " + systemErrorText(error);
    return kDenied;
  }
  if (!zip || !isTrustedFile(zip.get())) {
    message = L"Refusing to unpack '" + pathToWide(command[1]) +
              L"': the package is not a regular file of this account or the administrator, or others may change it.";
    return kFailure;
  }
  unzipOpenFile(zip.get(), zipPath, utf8ToWide(command[2]), target, false, unpackedAccessFor(target));
  return kSuccess;
}

CommandResult executeDelete(const Command& command, std::wstring& message) {
  if (!hasWordCount(command, 2, L"Broken delete command received: ", message)) return kFailure;
  const std::string path = command[1];
  if (!passesGuards(path, L"Cannot remove files from root. Please check installation folders.", message) ||
      !passesProtectedGuard(path, message) || !passesLinkGuard(path, false, message)) {
    return kFailure;
  }
  // A link is removed itself, never what it points to.
  if (isMissing(path)) return kSuccess;
  boost::system::error_code error;
  fs::remove_all(path, error);
  if (error) {
    message = L"Could not delete '" + pathToWide(command[1]) + L"': " + systemErrorText(error);
    return deniedWhen(
        error, {std::errc::permission_denied, std::errc::operation_not_permitted, std::errc::directory_not_empty});
  }
  return kSuccess;
}

CommandResult executeRelax(const Command& command, std::wstring& message) {
  if (!hasWordCount(command, 2, L"Broken relax command received: ", message)) return kFailure;
  const std::string path = command[1];
  if (!passesGuards(path, L"Cannot set permissions in root. Please check installation folders.", message) ||
      !passesProtectedGuard(path, message) || !passesLinkGuard(path, false, message)) {
    return kFailure;
  }
  // Nothing to relax is no failure (and no reason to ask for rights).
  if (isMissing(path)) return kSuccess;
  boost::system::error_code error;
  relaxPermissionsRecursive(path, error);
  if (error) {
    message = L"Could not set permissions on '" + pathToWide(command[1]) + L"': " + systemErrorText(error);
    return kDenied;
  }
  return kSuccess;
}

constexpr std::pair<const char*, Executor> kExecutors[] = {
    {"create", executeCreate}, {"copy", executeCopy},     {"merge", executeMerge}, {"move", executeMove},
    {"unzip", executeUnzip},   {"delete", executeDelete}, {"relax", executeRelax},
};

std::wstring exceptionText(const std::exception& e) {
  return L"Error when executing command: " + utf8ToWide(e.what());
}

CommandResult runExecutor(const Command& command, std::wstring& message) {
  try {
    logInfo(L"Executing command: " + formatWordList(command));
    if (command.empty()) {
      message = L"Empty command received.";
      return kFailure;
    }
    for (const auto& [word, executor] : kExecutors) {
      if (command.front() == word) return executor(command, message);
    }
    message = L"Unknown command received: " + formatWordList(command);
    return kFailure;
  } catch (const boost::system::system_error& e) {
    message = exceptionText(e);
    return deniedWhen(e.code(), {std::errc::permission_denied});
  } catch (const std::system_error& e) {
    message = exceptionText(e);
    return e.code() == std::errc::permission_denied ? kDenied : kFailure;
  } catch (const std::exception& e) {
    message = exceptionText(e);
    return kFailure;
  } catch (...) {
    message = L"Unknown error when executing command.";
    return kFailure;
  }
}

}  // namespace

std::optional<CommandFailure> executeCommand(const Command& command) {
  std::wstring message;
  const CommandResult result = runExecutor(command, message);
  if (result == kSuccess) return std::nullopt;
  return CommandFailure{std::move(message), result == kDenied};
}

std::wstring pathToWide(const std::string& path) {
  return utf8ToWide(path);
}

std::wstring formatWordList(const std::vector<std::wstring>& words) {
  return L"[" + join(words, L", ") + L"]";
}

std::wstring formatWordList(const Command& command) {
  std::vector<std::wstring> words;
  for (const std::string& word : command) words.push_back(utf8ToWide(word));
  return formatWordList(words);
}

}  // namespace corvalynth
