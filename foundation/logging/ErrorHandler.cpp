/*
 * Reports errors by logging them and then emitting them to listeners, builds errors that carry a
 * copied cause, and writes the warning lines for caught exceptions.
 */
#include "foundation/logging/ErrorHandler.h"

#include <memory>

#include "foundation/logging/Logging.h"

namespace corvalynth {

void ErrorHandler::report(Severity severity, const Error& error) {
  // Logged before the emit, so the line is in the log before any listener runs.
  logWarning(error.toText());
  errorEvent.emit(severity, error);
}

Error errorWithCause(const std::wstring& message, const Error& cause, SourceLocation where) {
  Error error(message, where);
  error.cause = std::make_unique<Error>(cause);
  return error;
}

void logException(const std::exception& e) {
  logWarning(L"Exception caught: " + widenBytes(e.what()));
}

void logUnknownException() {
  logWarning(L"Unknown exception caught!");
}

void logExceptionLoggingFailure() {
  logWarning(L"An exception was caught but could not be logged!");
}

}  // namespace corvalynth
