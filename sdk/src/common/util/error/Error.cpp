/*
 * Builds and prints error records: constructors put an optional "Message" field first and remember
 * where the record was made, copies duplicate the whole cause chain, and the text methods walk the
 * record and then its causes, one giving a full dump and the other splitting messages from details
 * for display.
 */
#include "sdk/src/common/util/error/Error.h"

#include "BuildInfo.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

const std::wstring kMessageKey = L"Message";

std::wstring locationText(const SourceLocation& location) {
  return utf8ToWide(shortenSourcePath(location.file)) + L":" + std::to_wstring(location.line);
}

}  // namespace

Error::Error(Fields fieldList, SourceLocation where) : fields(std::move(fieldList)), location(where) {}

Error::Error(std::wstring message, SourceLocation where) : location(where) {
  fields.emplace_back(kMessageKey, std::move(message));
}

Error::Error(std::wstring message, Fields fieldList, SourceLocation where) : location(where) {
  fields.reserve(fieldList.size() + 1);
  fields.emplace_back(kMessageKey, std::move(message));
  for (auto& field : fieldList) fields.push_back(std::move(field));
}

// Copies the cause chain record by record, each copy owning its own cause.
Error::Error(const Error& other)
    : fields(other.fields), cause(other.cause ? std::make_unique<Error>(*other.cause) : nullptr),
      location(other.location) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    // The cause copy is made before anything is assigned, so a failed copy leaves this record as
    // it was.
    auto causeCopy = other.cause ? std::make_unique<Error>(*other.cause) : nullptr;
    fields = other.fields;
    cause = std::move(causeCopy);
    location = other.location;
  }
  return *this;
}

Error::Error(Error&& other) noexcept
    : fields(std::move(other.fields)), cause(std::move(other.cause)), location(other.location) {
  // Clearing the fields leaves the moved-from record empty(), since its cause has been moved out
  // too.
  other.fields.clear();
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    fields = std::move(other.fields);
    other.fields.clear();
    cause = std::move(other.cause);
    location = other.location;
  }
  return *this;
}

std::wstring Error::value(const std::wstring& key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return {};
}

std::wstring Error::toText() const {
  std::wstring text = L"[ " + locationText(location) + L" ]\n";
  for (const auto& [key, value] : fields) {
    if (key == kMessageKey) {
      text += value + L"\n";
    } else {
      text += L"  " + key + L": " + value + L"\n";
    }
  }
  // Each cause follows after a blank line, nested as deep as the chain goes.
  if (cause) text += L"\n" + cause->toText();
  return text;
}

ErrorUserText Error::toUserText() const {
  ErrorUserText result;
  for (const Error* record = this; record; record = record->cause.get()) {
    // The summary gets every message of the chain, one per line; details get a "- file:line" entry
    // per record with its other fields indented, entries a blank line apart.
    if (!result.details.empty()) result.details += L"\n\n";
    result.details += L"- " + locationText(record->location);
    for (const auto& [key, value] : record->fields) {
      if (key == kMessageKey) {
        if (!result.summary.empty()) result.summary += L"\n";
        result.summary += value;
      } else {
        result.details += L"\n  " + key + L": " + value;
      }
    }
  }
  const std::wstring version = utf8ToWide(kProgramVersion);
  result.details += L"\n\n" + version;
  result.full = version + L"\n" + toText();
  return result;
}

std::string shortenSourcePath(const std::string& path) {
  std::size_t marker = std::string::npos;
  for (const char* candidate : {"/src/", "\\src\\", "/generated/", "\\generated\\"}) {
    marker = path.rfind(candidate);
    if (marker != std::string::npos) break;
  }
  if (marker == std::string::npos || marker == 0) return path;
  // Keeps the folder above the marker: "/build/proj/sdk/src/a.cpp" cuts at "/src/" and returns
  // "sdk/src/a.cpp". A backslash is looked for only when no slash precedes the marker.
  std::size_t separator = path.rfind('/', marker - 1);
  if (separator == std::string::npos) separator = path.rfind('\\', marker - 1);
  if (separator == std::string::npos || separator < 1) return path;
  return path.substr(separator + 1);
}

}  // namespace corvalynth
