#pragma once

#include <string>

namespace corvalynth::ui {

// Settings of the diagnostics and repair screens. Tests may change them.
struct DiagnosticsSettings {
  // The old product's page: shown as the link's text, and the address opened.
  std::wstring oldProductPageText = L"http://www.example.com/tuttipak";
  std::wstring oldProductPageUrl = L"https://www.example.com/tuttipak";
  // The lowest major version of the operating system that is supported; 0
  // supports every version. A version that cannot be read (all zeros) is
  // never taken for an old one.
  int minimumOsMajorVersion = 0;
};

DiagnosticsSettings& diagnosticsSettings();

// The operating system's major version is known and below the minimum.
bool isOsVersionUnsupported();

}  // namespace corvalynth::ui
