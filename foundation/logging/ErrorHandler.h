#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/error/Error.h"

namespace corvalynth {

enum class Severity : std::int32_t {
  Blocking = 0,     // the current flow cannot go on
  Recoverable = 1,  // one operation failed; the program goes on
};

// The one place failures outside a task's own record go: logged as a warning,
// then announced to the listeners (the error dialog, the unattended installer).
// Used on the main thread only.
class ErrorHandler {
 public:
  void report(Severity severity, const Error& error);

  EventSlot<Severity, const Error&> errorEvent;
};

// An error with `message` and a copy of `cause` as its cause, made where the
// caller stands.
Error errorWithCause(const std::wstring& message, const Error& cause,
                     SourceLocation where = SourceLocation::current());

// Logging of exceptions caught where the platform calls into the program.
void logException(const std::exception& e);
void logUnknownException();
// A short fixed line for when logging a caught exception failed itself.
void logExceptionLoggingFailure();

}  // namespace corvalynth
