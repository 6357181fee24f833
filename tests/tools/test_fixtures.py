import json
import os
import plistlib
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from harness import FIXTURES_SCRIPT
import fixtures
from bundlezip import pattern_bytes, resource_bytes

LINK_TYPE = 0xA


def entry_type(info):
    return info.external_attr >> 28


def entry_mode(info):
    return (info.external_attr >> 16) & 0o7777


def run_fixtures(*arguments):
    return subprocess.run([sys.executable, FIXTURES_SCRIPT, *arguments], capture_output=True, text=True)


class DemoCatalogueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        result = run_fixtures("demo", cls.folder.name, "--payload")
        assert result.returncode == 0, result.stderr
        cls.manifest = json.loads(result.stdout)
        with open(cls.path("files/releases/index.json"), encoding="utf-8") as source:
            cls.index = json.load(source)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, relative):
        return os.path.join(cls.folder.name, relative)

    def release(self, version):
        return next(r for r in self.index["releases"] if r["version"] == fixtures.pack_version(version))

    def test_index_has_the_keys_the_installer_reads(self):
        releases = self.index["releases"]
        self.assertEqual([r["version"] for r in releases], [0x010000, 0x010100, 0x010200])
        for release in releases:
            self.assertIsInstance(release["date"], int)
            self.assertIsInstance(release["notes"], str)
            self.assertEqual(release["dependencies"], {"CorvaRuntime": release["dependencies"]["CorvaRuntime"]})
            for entry in release["plugins"]:
                self.assertTrue({"id", "displayName", "fileName", "packageMac", "formats"} <= entry.keys())
                for key in ("packageMac", "packagePresets"):
                    if key in entry:
                        self.assertTrue(os.path.isfile(self.path("files/releases/" + entry[key])), entry[key])
            for package in release["dependencies"].values():
                self.assertTrue(os.path.isfile(self.path("files/releases/" + package)))
        self.assertTrue(self.release("1.2.0")["preview"])
        core = self.release("1.1.0")["plugins"][0]
        self.assertEqual((core["id"], core["formats"], core["packageMac"]),
                         ("core", ["driftcell"], "Driftcell-1.1.0.zip"))
        self.assertEqual(self.release("1.0.0")["dependencies"], {"CorvaRuntime": "CorvaRuntime-1.0.0.zip"})
        self.assertEqual(self.release("1.1.0")["dependencies"], {"CorvaRuntime": "CorvaRuntime-1.1.0.zip"})
        self.assertIn("files/releases/index.json", self.manifest["files"])

    def test_index_carries_free_marks_and_bulleted_notes(self):
        entries = {entry["id"]: entry for entry in self.release("1.1.0")["plugins"]}
        self.assertEqual({plugin_id for plugin_id, entry in entries.items() if entry.get("free")},
                         {"pocketsynth", "clipmeter"})
        self.assertEqual(list(entries["pocketsynth"])[:6],
                         ["id", "displayName", "fileName", "tagLine", "color", "free"])
        for version in ("1.1.0", "1.2.0"):
            self.assertIn("\n\n* ", self.release(version)["notes"])

    def test_plugin_package_holds_one_bundle_per_format_with_modes_and_links(self):
        with zipfile.ZipFile(self.path("files/releases/EchoLane-1.1.0.zip")) as archive:
            infos = {info.filename: info for info in archive.infolist()}
            for extension in ("component", "vst", "vst3", "aaxplugin"):
                bundle = f"EchoLane.{extension}/Contents"
                with self.subTest(extension):
                    self.assertTrue(infos[f"EchoLane.{extension}/"].is_dir())
                    plist = plistlib.loads(archive.read(f"{bundle}/Info.plist"))
                    self.assertEqual((plist["CFBundleShortVersionString"], plist["CFBundleExecutable"]),
                                     ("1.1.0", "EchoLane"))
                    executable = infos[f"{bundle}/MacOS/EchoLane"]
                    self.assertEqual(executable.external_attr, 0x81ED0000)
                    self.assertEqual(infos[f"{bundle}/Info.plist"].external_attr, 0x81A40000)
                    link = infos[f"{bundle}/Frameworks/CorvaEngine.framework/CorvaEngine"]
                    self.assertEqual((entry_type(link), entry_mode(link)), (LINK_TYPE, 0o777))
                    self.assertEqual(archive.read(link), b"Versions/Current/CorvaEngine")
            names = list(infos)
            for name in names:
                parent = name.rstrip("/").rpartition("/")[0]
                if parent:
                    self.assertLess(names.index(parent + "/"), names.index(name), name)

    def test_core_bank_presets_and_dependency_packages(self):
        with zipfile.ZipFile(self.path("files/releases/Driftcell-1.0.0.zip")) as archive:
            self.assertIn("Driftcell.core/Contents/MacOS/Driftcell", archive.namelist())
        with zipfile.ZipFile(self.path("files/releases/TideBank-1.0.0.zip")) as archive:
            self.assertTrue(all(name.startswith("TideBank.bank/") for name in archive.namelist()))
        with zipfile.ZipFile(self.path("files/releases/EchoLane-Presets-1.0.0.zip")) as archive:
            self.assertTrue({"Init.cvlpreset", "AUPresets/Init.aupreset"} <= set(archive.namelist()))
        with zipfile.ZipFile(self.path("files/releases/GlassPad-Presets-1.0.0.zip")) as archive:
            self.assertFalse(any(name.startswith("AUPresets") for name in archive.namelist()))
        with zipfile.ZipFile(self.path("files/releases/CorvaRuntime-1.1.0.zip")) as archive:
            link = archive.getinfo("lib/libcorvaruntime.dylib")
            self.assertEqual(entry_type(link), LINK_TYPE)
            self.assertEqual(archive.read(link), b"libcorvaruntime.1.dylib")
            self.assertEqual(entry_mode(archive.getinfo("lib/libcorvaruntime.1.dylib")), 0o755)

    def test_installer_package_is_the_bundle_content_and_its_executable_runs(self):
        with zipfile.ZipFile(self.path("files/Corvalynth Installer.zip")) as archive:
            first_plist = next(n for n in archive.namelist() if n.rpartition("/")[2].lower() == "info.plist")
            self.assertEqual(first_plist, "Contents/Info.plist")
            plist = plistlib.loads(archive.read(first_plist))
            self.assertEqual((plist["CFBundleShortVersionString"], plist["CFBundleExecutable"]),
                             ("2.3.0", "Corvalynth Installer"))
            executable = archive.getinfo("Contents/MacOS/Corvalynth Installer")
            self.assertEqual(entry_mode(executable), 0o755)
            with tempfile.TemporaryDirectory() as scratch:
                program = os.path.join(scratch, "launch")
                with open(program, "wb") as out:
                    out.write(archive.read(executable))
                os.chmod(program, 0o755)
                launches = os.path.join(scratch, "launches.txt")
                environment = dict(os.environ, CORVALYNTH_LAUNCH_LOG=launches)
                subprocess.run([program, "--skipUpdate", "two words"], env=environment, check=True)
                with open(launches, encoding="utf-8") as source:
                    self.assertEqual(source.read(), "2.3.0\t--skipUpdate\ttwo words\n")

    def test_payload_holds_the_index_and_every_package_it_names(self):
        with zipfile.ZipFile(self.path(".payload")) as archive:
            names = archive.namelist()
            self.assertEqual(names[0], "index.json")
            with open(self.path("files/releases/index.json"), "rb") as source:
                self.assertEqual(archive.read("index.json"), source.read())
            for name in ("Driftcell-1.2.0.zip", "EchoLane-Presets-1.0.0.zip", "CorvaRuntime-1.1.0.zip"):
                with open(self.path("files/releases/" + name), "rb") as source:
                    self.assertEqual(archive.read(name), source.read())
            self.assertTrue(all("/" not in name for name in names))

    def test_api_replies(self):
        with open(self.path("data/claimInstall"), encoding="utf-8") as source:
            reply = json.load(source)
        self.assertEqual(reply["session"]["id"], "demo-session")
        self.assertEqual(reply["response"], ["Install claimed."])


class CatalogueTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def build(self, catalogue):
        fixtures.build_catalogue(self.folder.name, catalogue)
        with open(os.path.join(self.folder.name, "files/releases/index.json"), encoding="utf-8") as source:
            return json.load(source)

    def test_overrides_make_the_index_cases_tests_need(self):
        index = self.build({
            "plugins": [{"id": "core", "displayName": "Driftcell"},
                        {"id": "echo", "displayName": "Echo Lane", "formats": ["vst3", "au", "vst3"],
                         "dependencies": ["Shared", "Unknown", "Shared"]}],
            "dependencies": [{"name": "Shared"}],
            "releases": [
                {"version": "1.1.1", "date": 86400, "notes": "n",
                 "plugins": ["core", {"id": "echo", "omit": ["packageMac"], "extra": {"rating": 3}}]},
                {"version": 0x010000, "preview": True, "plugins": [], "omit": ["notes"],
                 "extra": {"channel": "beta"}},
            ],
            "api": None,
        })
        first, second = index["releases"]
        self.assertEqual((first["version"], first["date"]), (65793, 86400))
        echo = first["plugins"][1]
        self.assertNotIn("packageMac", echo)
        self.assertEqual((echo["rating"], echo["formats"]), (3, ["vst3", "au", "vst3"]))
        self.assertEqual(echo["dependencies"], ["Shared", "Unknown", "Shared"])
        self.assertEqual(first["dependencies"], {"Shared": "Shared-1.0.0.zip"})
        self.assertEqual(first["plugins"][0]["fileName"], "Driftcell")
        self.assertEqual(second, {"version": 65536, "date": 1704067200 + 30 * 86400, "preview": True,
                                  "plugins": [], "channel": "beta"})
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "data")))

    def test_values_written_as_text_are_taken_as_numbers_and_flags(self):
        # Boost's property tree writes every JSON value as a string, empty arrays as "".
        index = self.build({"plugins": [{"id": "core", "displayName": "Driftcell", "presets": "true"}],
                            "releases": [{"version": "65793", "date": "86400", "preview": "false"},
                                         {"version": "1.0.0", "plugins": ""}]})
        first, second = index["releases"]
        self.assertEqual((first["version"], first["date"], first["preview"]), (65793, 86400, False))
        self.assertEqual(first["plugins"][0]["packagePresets"], "Driftcell-Presets-1.1.1.zip")
        self.assertEqual(second["plugins"], [])

    def test_large_resource_is_streamed_into_the_package(self):
        size = 3 * 1024 * 1024 + 7
        self.build({"plugins": [{"id": "big", "displayName": "Big", "formats": ["vst3"], "resourceBytes": size}],
                    "releases": [{"version": "1.0.0"}]})
        with zipfile.ZipFile(os.path.join(self.folder.name, "files/releases/Big-1.0.0.zip")) as archive:
            info = archive.getinfo("Big.vst3/Contents/Resources/Skin.bin")
            self.assertEqual((info.file_size, info.compress_type), (size, zipfile.ZIP_DEFLATED))
            self.assertLess(info.compress_size, size * 0.6)  # packs like real data, not like a pattern
            self.assertGreater(info.compress_size, size * 0.4)
            with archive.open(info) as member:
                self.assertEqual(member.read(100_000), resource_bytes(0, 100_000))
                member.seek(size - 70_000)
                self.assertEqual(member.read(), resource_bytes(size - 70_000, 70_000))

    def test_names_that_would_leave_the_folder_are_refused(self):
        for catalogue in ({"plugins": [{"id": "x", "displayName": "X", "fileName": "../X"}]},
                          {"plugins": [{"id": "..", "displayName": "X"}]},
                          {"dependencies": [{"name": "a/b"}]}):
            with self.subTest(catalogue):
                result = run_fixtures("catalogue", self.folder.name, "--json", json.dumps(catalogue))
                self.assertEqual(result.returncode, 2)
                self.assertIn("plain file name", result.stderr)
        self.assertEqual(run_fixtures("large", self.folder.name, "--name", "../x", "--size", "1").returncode, 2)

    def test_command_line_catalogue_installer_and_large_files(self):
        catalogue = {"plugins": [{"id": "core", "displayName": "Driftcell"}], "releases": [{"version": "2.0.0"}]}
        result = run_fixtures("catalogue", self.folder.name, "--json", json.dumps(catalogue))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("files/releases/Driftcell-2.0.0.zip", json.loads(result.stdout)["files"])
        self.assertEqual(run_fixtures("installer", self.folder.name, "--version", "2.4.1").returncode, 0)
        with zipfile.ZipFile(os.path.join(self.folder.name, "files/Corvalynth Installer.zip")) as archive:
            plist = plistlib.loads(archive.read("Contents/Info.plist"))
            self.assertEqual(plist["CFBundleShortVersionString"], "2.4.1")
        for name, sparse in (("pattern.bin", []), ("sparse.bin", ["--sparse"])):
            result = run_fixtures("large", self.folder.name, "--name", f"files/{name}", "--size", "100000", *sparse)
            self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder.name, "files/pattern.bin"), "rb") as source:
            self.assertEqual(source.read(), pattern_bytes(0, 100000))
        info = os.stat(os.path.join(self.folder.name, "files/sparse.bin"))
        self.assertEqual(info.st_size, 100000)
        self.assertTrue(stat.S_ISREG(info.st_mode))


if __name__ == "__main__":
    unittest.main()
