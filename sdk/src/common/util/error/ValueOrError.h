#pragma once

#include <variant>

#include "sdk/src/common/util/error/Error.h"

namespace corvalynth {

// The result of an operation whose failure is an expected outcome: either its
// value or the Error that says why there is none.
template <typename T>
using ValueOrError = std::variant<T, Error>;

}  // namespace corvalynth
