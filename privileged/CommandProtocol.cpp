/*
 * Builds and reads the command channel's messages: fields are joined and split at NUL, and
 * decodeRequest takes field 0 as an unsigned 32-bit decimal sequence number and keeps the rest as
 * the command word and its arguments. It also makes random pipe base names from decimal groups
 * joined by "_", and checks them.
 */
#include "privileged/CommandProtocol.h"

#include <limits>
#include <random>
#include <stdexcept>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {
const std::wstring kSeparator(1, L'\0');
}

std::wstring makePipeBaseName() {
  std::random_device device("/dev/urandom");
  std::mt19937 generator(device());
  std::vector<std::wstring> groups;
  for (int i = 0; i < 4; ++i) groups.push_back(std::to_wstring(generator()));
  return join(groups, L"_");
}

bool isValidPipeBaseName(const std::wstring& name) {
  if (name.empty()) return false;
  for (wchar_t c : name) {
    if (!(c >= L'0' && c <= L'9') && c != L'_') return false;
  }
  return true;
}

std::wstring joinFields(const std::vector<std::wstring>& fields) {
  return join(fields, kSeparator);
}

std::vector<std::wstring> splitFields(const std::wstring& text) {
  return split(text, L'\0');
}

std::uint32_t parseSequenceNumber(const std::wstring& field) {
  const bool digitsOnly = !field.empty() && field.find_first_not_of(L"0123456789") == std::wstring::npos;
  std::uint64_t value = 0;
  // The loop stops once the value exceeds the 32-bit maximum, so the 64-bit sum cannot overflow.
  // For "99999999999" it stops after ten digits at 9999999999, and the check below throws.
  for (std::size_t i = 0; digitsOnly && i < field.size() && value <= std::numeric_limits<std::uint32_t>::max(); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(field[i] - L'0');
  }
  if (!digitsOnly || value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("Invalid sequence number: '" + wideToUtf8(field) + "'");
  }
  return static_cast<std::uint32_t>(value);
}

CommandRequest decodeRequest(std::vector<std::wstring> fields) {
  // A request needs at least the number and a command word, so a message holding only a number is
  // refused.
  if (fields.size() < 2) throw std::invalid_argument("Broken request of " + std::to_string(fields.size()) + " fields");
  CommandRequest request;
  request.number = parseSequenceNumber(fields.front());
  fields.erase(fields.begin());
  request.command = std::move(fields);
  return request;
}

std::uint32_t nextSequenceNumber(std::uint32_t number) {
  // Wraps from 4294967295 to 1, never to 0.
  return number == std::numeric_limits<std::uint32_t>::max() ? 1 : number + 1;
}

}  // namespace corvalynth
