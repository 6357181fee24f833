#include "foundation/ErrorHandler.h"

#include "foundation/Logging.h"

namespace corvalynth {

void ErrorHandler::report(Severity severity, const Error& error) {
  logWarning(error.toText());
  errorEvent.emit(severity, error);
}

void logException(const std::exception& e) {
  // The message's bytes are widened one by one, as the classic locale does.
  std::wstring message;
  for (const char* c = e.what(); *c; ++c) message += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  logWarning(L"Exception caught: " + message);
}

void logUnknownException() {
  logWarning(L"Unknown exception caught!");
}

void logUnknownObjcException() {
  logWarning(L"Unknown obj-c exception caught!");
}

}  // namespace corvalynth
