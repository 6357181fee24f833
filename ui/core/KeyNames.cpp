/*
 * Builds a table of display names for key codes 8 to 190 once, during static initialisation, and
 * looks names up in it. The table starts filled with NOKEY. Each run of consecutive names is then
 * written from its first code onward. keyName answers NOKEY for every code outside that range.
 */
#include <array>

#include "ui/core/ModifierKeys.h"

namespace corvalynth::ui {

namespace {

constexpr std::int32_t kFirstCode = 8;
constexpr std::int32_t kLastCode = 190;
constexpr const wchar_t* kNoKey = L"NOKEY";

struct NameRun {
  std::int32_t first;
  std::initializer_list<const wchar_t*> names;
};

// One entry per code from 8 to 190; holes name no key.
std::array<const wchar_t*, kLastCode - kFirstCode + 1> buildTable() {
  std::array<const wchar_t*, kLastCode - kFirstCode + 1> table;
  // Codes that no run names, such as 10 to 12, keep NOKEY.
  table.fill(kNoKey);
  const NameRun runs[] = {
      {8, {L"Backspace", L"Tab"}},
      {13, {L"Enter"}},
      {16, {L"Shift", L"Control", L"Alt", L"Pause"}},
      {27, {L"Escape"}},
      {32, {L"Space", L"Page Up", L"Page Down", L"End", L"Home", L"Left", L"Up", L"Right", L"Down"}},
      {45, {L"Insert", L"Delete"}},
      {48, {L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"}},
      {65, {L"A", L"B", L"C", L"D", L"E", L"F", L"G", L"H", L"I", L"J", L"K", L"L", L"M",
            L"N", L"O", L"P", L"Q", L"R", L"S", L"T", L"U", L"V", L"W", L"X", L"Y", L"Z"}},
      {96, {L"Num 0", L"Num 1", L"Num 2", L"Num 3", L"Num 4", L"Num 5", L"Num 6", L"Num 7",
            L"Num 8", L"Num 9", L"Num *", L"Num +", L"Num Separator", L"Num -", L"Num Decimal",
            L"Num /"}},
      {112, {L"F1",  L"F2",  L"F3",  L"F4",  L"F5",  L"F6",  L"F7",  L"F8",
             L"F9",  L"F10", L"F11", L"F12", L"F13", L"F14", L"F15", L"F16",
             L"F17", L"F18", L"F19", L"F20", L"F21", L"F22", L"F23", L"F24"}},
      {160, {L"LShift", L"RShift", L"LControl", L"RControl"}},
      {187, {L"+", L",", L"-", L"."}},
  };
  for (const NameRun& run : runs) {
    std::int32_t code = run.first;
    // The names go to consecutive codes, so the run at 32 covers 32 (Space) through 40 (Down). The
    // last run, at 187, ends at 190 (.).
    for (const wchar_t* name : run.names) table[code++ - kFirstCode] = name;
  }
  return table;
}

const auto kKeyNames = buildTable();

}  // namespace

const wchar_t* keyName(std::int32_t code) {
  // Unsigned subtraction wraps codes below 8 to huge indices, so one comparison rejects both ends.
  // Code 7 gives 4294967295 and code 191 gives 183, both at or past the size 183.
  const auto index = static_cast<std::uint32_t>(code) - static_cast<std::uint32_t>(kFirstCode);
  if (index >= kKeyNames.size()) return kNoKey;
  return kKeyNames[index];
}

}  // namespace corvalynth::ui
