// A request of the command channel as the privileged command client receives
// it from its pipe: only decoded, never executed.

#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "privileged/CommandProtocol.h"
#include "sdk/src/common/util/TextUtils.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring message = utf8ToWide(fuzz::bytesOf(data, size));
  try {
    const CommandRequest request = decodeRequest(splitFields(message));
    if (request.command.empty()) fuzz::fail("a request without a command word");
    if (joinFields(request.command) != message.substr(message.find(L'\0') + 1)) {
      fuzz::fail("the command's fields do not join back to the message");
    }
  } catch (const std::invalid_argument&) {
    // a broken request: too few fields, or no sequence number
  }
  return 0;
}
