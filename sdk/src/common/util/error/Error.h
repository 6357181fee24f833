#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalynth {

namespace detail {

// This header as the compiler names it, and its place in the source tree:
// what comes before that place is the source root as every file of the build
// is named (an absolute folder, or one relative to the build folder).
constexpr std::string_view errorHeaderName() {
  return __builtin_FILE();
}
inline constexpr std::string_view kErrorHeaderInTree = "sdk/src/common/util/error/Error.h";

// A file of the build named from the source root on; other names unchanged.
constexpr const char* fromSourceRoot(const char* file) {
  const std::string_view header = errorHeaderName();
  if (!header.ends_with(kErrorHeaderInTree)) return file;
  const std::string_view root = header.substr(0, header.size() - kErrorHeaderInTree.size());
  if (!root.empty() && std::string_view(file).starts_with(root)) return file + root.size();
  // A name relative to the build folder (as a compiler cache may pass it).
  while (std::string_view(file).starts_with("../")) file += 3;
  return file;
}

}  // namespace detail

// Where an error record was made: the file (named from the source root), the
// function and the line. `current()` as a default argument gives the place of
// the call.
struct SourceLocation {
  const char* file = "";
  const char* function = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The column is left 0: not every compiler of the build can give it.
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          std::uint32_t line = __builtin_LINE()) noexcept {
    return SourceLocation{detail::fromSourceRoot(file), function, line, 0};
  }
};

struct ErrorUserText {
  std::wstring summary;
  std::wstring details;
  std::wstring full;
};

// The failure record: ordered (key, value) pairs, "Message" first when made
// with a message, an owned cause chain and the place it was made.
class Error {
 public:
  using Field = std::pair<std::wstring, std::wstring>;
  using Fields = std::vector<Field>;

  // Each constructor records the place of its caller unless given another.
  explicit Error(SourceLocation where = SourceLocation::current()) : location(where) {}
  explicit Error(Fields fields, SourceLocation where = SourceLocation::current());
  explicit Error(std::wstring message, SourceLocation where = SourceLocation::current());
  Error(std::wstring message, Fields fields, SourceLocation where = SourceLocation::current());

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error() = default;

  // The value of the first field with this key, or empty.
  std::wstring value(const std::wstring& key) const;
  bool empty() const { return fields.empty() && !cause; }

  std::wstring toText() const;
  ErrorUserText toUserText() const;

  Fields fields;
  std::unique_ptr<Error> cause;
  SourceLocation location;
};

// Cuts a source path to start at the folder that holds its last "src" (or
// "generated") folder.
std::string shortenSourcePath(const std::string& path);

}  // namespace corvalynth
