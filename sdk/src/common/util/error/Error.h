#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvalynth {

// Where an error record was made. Records are static and never freed.
struct SourceLocation {
  const char* file;
  const char* function;
  std::uint32_t line;
  std::uint32_t column;
};

namespace detail {
// Every error shows the declaration of the constructor that made it; these are
// the records of the three constructors of this header, as logs have always
// shown them.
inline constexpr char kErrorHeaderPath[] = "./../sdk/src/common/util/error/Error.h";
inline constexpr SourceLocation kFieldsConstructorLocation{kErrorHeaderPath, "", 35, 5};
inline constexpr SourceLocation kMessageConstructorLocation{kErrorHeaderPath, "", 40, 5};
inline constexpr SourceLocation kMessageFieldsConstructorLocation{kErrorHeaderPath, "", 49, 5};
}  // namespace detail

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

  Error() : Error(Fields{}) {}
  explicit Error(Fields fields, const SourceLocation* location = &detail::kFieldsConstructorLocation);
  explicit Error(std::wstring message, const SourceLocation* location = &detail::kMessageConstructorLocation);
  Error(std::wstring message, Fields fields,
        const SourceLocation* location = &detail::kMessageFieldsConstructorLocation);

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
  const SourceLocation* location;
};

// Cuts a source path to start at the folder that holds its last "src" (or
// "generated") folder.
std::string shortenSourcePath(const std::string& path);

}  // namespace corvalynth
