#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth {

// The command channel's text: fields joined by one NUL, no NUL before the
// first or after the last. A request is the sequence number, the command word
// and its arguments; a reply is the number, "success" or "error", and the message.

// The request that tells the copy that the installer's work in the shared
// folders is done: it lets go of the machine's lock (DataFolderLock.h).
inline constexpr char kReleaseCommand[] = "release";

// A new channel base name: four outputs of an MT19937 seeded from
// "/dev/urandom", in decimal, joined with "_".
std::wstring makePipeBaseName();
// What the client accepts as a base name: digits and "_" only.
bool isValidPipeBaseName(const std::wstring& name);

std::wstring joinFields(const std::vector<std::wstring>& fields);
// Splits at every NUL, keeping empty fields: n separators give n + 1 fields.
std::vector<std::wstring> splitFields(const std::wstring& text);

// Field 0 of a request or reply: an unsigned 32-bit decimal number, digits
// only. Throws std::invalid_argument for anything else.
std::uint32_t parseSequenceNumber(const std::wstring& field);
// A request as the command client takes it off its pipe.
struct CommandRequest {
  std::uint32_t number = 0;
  std::vector<std::wstring> command;  // the command word and its arguments
};
// The request of a message's fields (splitFields). Throws
// std::invalid_argument for fewer than two fields or a sequence number that
// is no number.
CommandRequest decodeRequest(std::vector<std::wstring> fields);

// The number after `number`; after 4294967295 comes 1 (0 is never sent).
std::uint32_t nextSequenceNumber(std::uint32_t number);

}  // namespace corvalynth
