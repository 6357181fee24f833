#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth::test {

// The Python interpreter the build found, and a program of the source root's
// tools/ folder.
std::string pythonInterpreter();
std::string toolScript(const std::string& name);

// Runs "python3 tools/fixtures.py <arguments>" and returns what it prints (a
// JSON manifest of the files written); throws when it fails.
std::string runFixtureBuilder(const std::vector<std::string>& arguments);

// Writes the release index, packages and API replies that the catalogue
// (JSON, see tools/README.md) describes below `folder`.
std::string buildFixtures(const std::string& folder, const std::string& catalogueJson);
// The demo catalogue: Driftcell core, six plug-ins, two banks, a dependency,
// the installer package; with the offline payload "<folder>/.payload" on request.
std::string buildDemoFixtures(const std::string& folder, bool withPayload = false);
// Only the installer's own package, "files/Corvalynth Installer.zip".
void buildInstallerPackage(const std::string& folder, const std::string& version);
// A file of `size` bytes at folder/name with the known pattern (see
// patternBytes), or zeros stored sparsely.
void makeLargeFile(const std::string& folder, const std::string& name, std::uint64_t size, bool sparse = false);
// The known pattern of large fixture files: byte i is i mod 251.
std::string patternBytes(std::uint64_t offset, std::size_t length);

// The e-mail address the licence text ("resources/EULA.txt") gives for
// questions: the one support address the program names everywhere.
std::wstring licenceSupportAddress();

}  // namespace corvalynth::test
