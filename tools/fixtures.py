#!/usr/bin/env python3
"""Fixture builder: the files of Corvalynth's web server, generated at test time.

From a catalogue (JSON) it writes, below a folder that the stand-in server can
serve as its document root:
  files/releases/index.json            the release index
  files/releases/<FileName>-<v>.zip    plug-in packages, one bundle per format
  files/releases/<FileName>-Presets-<v>.zip   presets packages
  files/releases/<Name>-<v>.zip        dependency packages
  files/Corvalynth Installer.zip       the installer's own package
  data/getSession, data/claimInstall   canned account replies
  .payload                             the offline payload (on request)
It also writes large files with a known byte pattern. See tools/README.md.

Plug-ins with "benchContent" get packages shaped like real ones for the
benchmarks: "large" (machine code taken from this machine's ELF files, a
framework library and 16-bit stereo sample data, "packageBytes" deflated in
all) or "small" (38 entries: small machine code, resources and presets).
"""

import argparse
import array
import glob
import json
import math
import multiprocessing
import os
import random
import re
import sys

from bundlezip import ChunkPool, PieceZipWriter, ZipBuilder, add_bundle, binary_bytes, info_plist, pattern_chunks

INDEX_PATH = "files/releases/index.json"
RELEASES_FOLDER = "files/releases"
INSTALLER_PACKAGE = "files/Corvalynth Installer.zip"
INSTALLER_NAME = "Corvalynth Installer"
LAUNCH_LOG_VARIABLE = "CORVALYNTH_LAUNCH_LOG"
PAYLOAD_NAME = ".payload"
FIRST_RELEASE_DATE = 1704067200  # 2024-01-01
RELEASE_SPACING_SECONDS = 30 * 86400
STREAMED_RESOURCE_BYTES = 1 << 20

# Format key -> extension of the format's bundle inside a plug-in package.
PACKAGE_EXTENSIONS = {
    "au": "component",
    "vst2": "vst",
    "vst3": "vst3",
    "aax": "aaxplugin",
    "driftcell": "core",
    "bank": "bank",
}
PLUGIN_FORMATS = ["au", "vst2", "vst3", "aax"]
CORE_ID = "core"

# Every section of the main list has tiles: premium plug-ins (those with a
# product image among the bundle's resources, see tools/make_images.py), one
# of them free, essentials, content banks and the core; two stable releases
# and a newer preview for the update screen.
DEMO_CATALOGUE = {
    "plugins": [
        {"id": CORE_ID, "displayName": "Driftcell", "fileName": "Driftcell", "color": "4a90d9",
         "tagLine": "The host core of every Corvalynth instrument.", "formats": ["driftcell"]},
        {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "color": "e07a5f",
         "tagLine": "Tape echo with a wandering head.", "formats": PLUGIN_FORMATS,
         "presets": True, "auPresets": True, "dependencies": ["CorvaRuntime"]},
        {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "color": "81b29a",
         "tagLine": "Shimmering pads from struck glass.", "formats": ["au", "vst3"],
         "presets": True, "dependencies": ["CorvaRuntime"]},
        {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "color": "3d405b",
         "tagLine": "Field recordings of the shoreline.", "formats": ["bank"]},
        {"id": "nightforge", "displayName": "Night Forge", "fileName": "NightForge", "color": "6d597a",
         "tagLine": "Hammered metal drones and bells.", "formats": ["au", "vst3"]},
        {"id": "pocketsynth", "displayName": "Pocket Synth", "fileName": "PocketSynth", "color": "f2cc8f",
         "tagLine": "A small synth with a big voice.", "formats": ["au", "vst3"], "free": True},
        {"id": "clipmeter", "displayName": "Clip Meter", "fileName": "ClipMeter", "color": "9a8c98",
         "tagLine": "Peak and loudness at a glance.", "formats": ["au", "vst3"], "free": True},
        {"id": "monoguard", "displayName": "Mono Guard", "fileName": "MonoGuard", "color": "c9ada7",
         "tagLine": "Keeps the low end in mono.", "formats": ["au", "vst3"]},
        {"id": "emberkeys", "displayName": "Ember Keys", "fileName": "EmberKeys", "color": "bc4749",
         "tagLine": "Sampled upright piano, felt and all.", "formats": ["bank"]},
    ],
    "dependencies": [{"name": "CorvaRuntime", "version": "1.0.0"}],
    "releases": [
        {"version": "1.0.0", "notes": "First release.\n\n* Echo Lane, Glass Pad and Tide Bank.\n"},
        {"version": "1.1.0",
         "notes": "Echo Lane gains a freeze switch.\n\n* Freeze holds the echo tail while you play.\n"
                  "* Glass Pad loads its presets faster.\n* Pocket Synth and Clip Meter are free.\n",
         "dependencyVersions": {"CorvaRuntime": "1.1.0"}},
        {"version": "1.2.0",
         "notes": "Preview of the next Glass Pad.\n\n* A second layer of glass to strike.\n"
                  "* Night Forge drones last longer.\n",
         "preview": True, "dependencyVersions": {"CorvaRuntime": "1.1.0"}},
    ],
    "installer": {"version": "2.3.0"},
}

DEFAULT_SESSION = {"id": "demo-session",
                   "users": [{"email": "demo@example.com", "name": "Demo User", "id": "1"}]}
DEFAULT_API = {
    "getSession": {"session": DEFAULT_SESSION},
    "claimInstall": {"session": DEFAULT_SESSION, "response": ["Install claimed."]},
}


class CatalogueError(ValueError):
    """A catalogue that cannot be built."""


def plain_name(text, what):
    """A name that becomes one path element: not empty, no "/", no NUL, not "." or ".."."""
    if not isinstance(text, str) or text in ("", ".", "..") or "/" in text or "\0" in text:
        raise CatalogueError(f"{what} must be one plain file name, not {text!r}")
    return text


def inside(folder, relative):
    """folder joined with a relative path that may not leave it."""
    parts = relative.split("/")
    if relative.startswith("/") or any(part in ("", ".", "..") for part in parts):
        raise CatalogueError(f"'{relative}' must be a relative path inside the folder")
    return os.path.join(folder, *parts)


def scalar(value):
    """Numbers and booleans from their text too: Boost's property tree writes
    every JSON value as a string."""
    if isinstance(value, str):
        if value in ("true", "false"):
            return value == "true"
        if re.fullmatch(r"-?\d+", value):
            return int(value)
    return value


def pack_version(version):
    """The packed form (a<<16 | b<<8 | c) of a version text or number."""
    version = scalar(version)
    if isinstance(version, int) and not isinstance(version, bool):
        return version
    numbers = [int(part) for part in re.findall(r"\d+", str(version))]
    if len(numbers) < 3:
        raise CatalogueError(f"version '{version}' needs three numbers")
    major, minor, patch = numbers[:3]
    return (major << 16) | (minor << 8) | patch


def version_text(version):
    packed = pack_version(version)
    return f"{packed >> 16}.{(packed >> 8) & 0xFF}.{packed & 0xFF}"


class Output:
    """The folder being filled, and the files written into it."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.written = []
        self.deferred = []  # benchmark packages, written side by side at the end

    def path(self, relative):
        full = inside(self.folder, relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if relative not in self.written:
            self.written.append(relative)
        return full

    def write(self, relative, data):
        with open(self.path(relative), "wb") as out:
            out.write(data)

    def zip(self, relative):
        return ZipBuilder(self.path(relative))

    def manifest(self):
        return {"root": self.folder, "index": INDEX_PATH, "files": sorted(self.written)}


# --- packages ------------------------------------------------------------------

def write_plugin_package(output, name, plugin, formats, version):
    """One zip holding, at its top level, the bundle "<fileName>.<extension>" of each format."""
    file_name = plugin["fileName"]
    text = version_text(version)
    if plugin.get("benchContent"):
        output.deferred.append((output.path(f"{RELEASES_FOLDER}/{name}"), plugin, list(dict.fromkeys(formats)), text))
        return
    with output.zip(f"{RELEASES_FOLDER}/{name}") as builder:
        for key in dict.fromkeys(formats):
            extension = PACKAGE_EXTENSIONS.get(key)
            if extension is None:
                continue  # a format this builder has no bundle for: listed in the index only
            seed = f"{plugin['id']}/{key}/{text}"
            plist = info_plist(file_name, file_name, text, f"com.corvalynth.{plugin['id']}.{key}",
                               {"ProductId": plugin["id"]})
            folder = f"{file_name}.{extension}"
            if key == "bank":
                samples = {f"Samples/{index:02d}.smp": binary_bytes(f"{seed}/{index}", 3000)
                           for index in range(1, 4)}
                add_bundle(builder, folder, plist, resources=samples)
                continue
            add_bundle(builder, folder, plist, file_name, binary_bytes(seed, 4096),
                       {"Skin.bin": resource_data(seed, scalar(plugin.get("resourceBytes", 2048)))},
                       framework="CorvaEngine", seed=seed)


def resource_data(seed, size):
    """Small resources are random bytes; a large one is given by its size and
    streamed, deflated, with the content of `resource_chunks`."""
    return size if size >= STREAMED_RESOURCE_BYTES else binary_bytes(seed, size)


def write_presets_package(output, name, plugin, version, au_presets):
    """The content of a factory presets folder; AU presets under "AUPresets/"."""
    text = version_text(version)
    presets = ["Init", "Bass/Deep Sub", "Pads/Glass Air"]
    with output.zip(f"{RELEASES_FOLDER}/{name}") as builder:
        for preset in presets:
            body = json.dumps({"plugin": plugin["id"], "version": text, "name": preset.split("/")[-1]})
            builder.file(f"{preset}.cvlpreset", (body + "\n").encode())
        if au_presets:
            for preset in presets:
                plist = info_plist(preset.split("/")[-1], "", text, f"com.corvalynth.{plugin['id']}.preset")
                builder.file(f"AUPresets/{preset}.aupreset", plist)


def write_dependency_package(output, name, dependency, version):
    """A support package: a library with its version link and a read-me."""
    library = re.sub(r"[^a-z0-9]", "", dependency.lower()) or "support"
    text = version_text(version)
    with output.zip(f"{RELEASES_FOLDER}/{name}") as builder:
        builder.file(f"lib/lib{library}.1.dylib", binary_bytes(f"{dependency}/{text}", 4096), mode=0o755)
        builder.link(f"lib/lib{library}.dylib", f"lib{library}.1.dylib")
        builder.file("share/README.txt", f"{dependency} {text}\n".encode())


def launcher_script(version):
    """The installer's stand-in executable: it records each launch (its version
    and arguments, tab-separated) in the file named by CORVALYNTH_LAUNCH_LOG."""
    return (
        "#!/bin/sh\n"
        f"# Stand-in executable of {INSTALLER_NAME} {version}.\n"
        f'if [ -n "${LAUNCH_LOG_VARIABLE}" ]; then\n'
        f"  {{ printf '%s' '{version}'; for argument in \"$@\"; do printf '\\t%s' \"$argument\"; done;"
        f" printf '\\n'; }} >> \"${LAUNCH_LOG_VARIABLE}\"\n"
        "fi\n"
        "exit 0\n"
    ).encode()


def write_installer_package(output, version, executable=None, relative=INSTALLER_PACKAGE):
    """The installer's own package: the content of "Corvalynth Installer.app"
    (Contents/...) at the top level, Info.plist first."""
    text = version_text(version)
    plist = info_plist(INSTALLER_NAME, INSTALLER_NAME, text, "com.corvalynth.installer",
                       {"CFBundlePackageType": "APPL", "ProductId": "CorvalynthInstaller"})
    with output.zip(relative) as builder:
        builder.file("Contents/Info.plist", plist)
        builder.file("Contents/PkgInfo", b"APPL????")
        script = executable.encode() if isinstance(executable, str) else launcher_script(text)
        builder.file(f"Contents/MacOS/{INSTALLER_NAME}", script, mode=0o755)
        builder.file("Contents/Resources/EULA.txt", b"Stand-in licence text.\n")


def write_payload(output, relative=PAYLOAD_NAME):
    """The offline payload: the release index as "index.json" and every package
    it names, under their names in the download cache."""
    with open(inside(output.folder, INDEX_PATH), "rb") as source:
        index_bytes = source.read()
    names = []
    for release in json.loads(index_bytes).get("releases", []):
        for entry in release.get("plugins", []):
            names += [entry.get(key) for key in ("packageMac", "packagePresets")]
        names += list(release.get("dependencies", {}).values())
    with output.zip(relative) as builder:
        builder.file("index.json", index_bytes)
        for name in dict.fromkeys(name for name in names if name):
            package = inside(output.folder, f"{RELEASES_FOLDER}/{name}")
            if os.path.isfile(package):
                builder.streamed_file(name, os.path.getsize(package), read_chunks(package))


def read_chunks(path, size=1 << 20):
    with open(path, "rb") as source:
        while chunk := source.read(size):
            yield chunk


# --- the release index ---------------------------------------------------------

def normalized_plugins(catalogue):
    plugins = {}
    for spec in catalogue.get("plugins", []):
        plugin = dict(spec)
        plain_name(plugin.get("id"), "a plug-in id")
        if "displayName" not in plugin:
            raise CatalogueError(f"plug-in '{plugin['id']}' needs a displayName")
        plugin.setdefault("fileName", plugin["displayName"].replace(" ", ""))
        plain_name(plugin["fileName"], "a plug-in fileName")
        plugin.setdefault("formats", ["driftcell"] if plugin["id"] == CORE_ID else PLUGIN_FORMATS)
        plugins[plugin["id"]] = plugin
    return plugins


def normalized_dependencies(catalogue):
    dependencies = {}
    for spec in catalogue.get("dependencies", []):
        name = plain_name(spec.get("name"), "a dependency name")
        dependencies[name] = spec.get("version", "1.0.0")
    return dependencies


def release_entries(release):
    """The release's plug-in entries as (id, overrides)."""
    for item in release.get("plugins", None) or []:
        if isinstance(item, str):
            yield item, {}
        else:
            yield item["id"], item


def build_entry(output, plugin, overrides, version, built):
    """One plug-in entry of a release, writing the packages it names."""
    setting = lambda key, default=None: scalar(overrides.get(key, plugin.get(key, default)))
    file_name = plugin["fileName"]
    text = version_text(version)
    formats = setting("formats")
    package = setting("packageMac", f"{file_name}-{text}.zip")
    entry = {"id": plugin["id"], "displayName": plugin["displayName"], "fileName": file_name}
    for key in ("tagLine", "color", "free"):
        if key in plugin:
            entry[key] = plugin[key]
    entry["packageMac"] = package
    if package not in built:
        built.add(package)
        write_plugin_package(output, plain_name(package, "a package name"), plugin, formats, version)
    if setting("presets", False):
        presets = f"{file_name}-Presets-{text}.zip"
        entry["packagePresets"] = presets
        if presets not in built:
            built.add(presets)
            write_presets_package(output, presets, plugin, version, setting("auPresets", False))
    if setting("dependencies"):
        entry["dependencies"] = list(setting("dependencies"))
    entry["formats"] = list(formats)
    entry.update(overrides.get("extra", {}))
    for key in overrides.get("omit", []):
        entry.pop(key, None)
    return entry


def build_release(output, release, position, plugins, dependencies, built):
    version = pack_version(release["version"])
    document = {
        "version": version,
        "date": scalar(release.get("date", FIRST_RELEASE_DATE + position * RELEASE_SPACING_SECONDS)),
        "notes": release.get("notes", f"Release {version_text(version)}."),
    }
    if "preview" in release:
        document["preview"] = scalar(release["preview"])
    entries = []
    wanted = list(release_entries(release)) if "plugins" in release else \
        [(plugin_id, {}) for plugin_id in plugins]
    for plugin_id, overrides in wanted:
        if plugin_id not in plugins:
            raise CatalogueError(f"release {version_text(version)} names the unknown plug-in '{plugin_id}'")
        entries.append(build_entry(output, plugins[plugin_id], overrides, version, built))
    document["plugins"] = entries
    versions = release.get("dependencyVersions", {})
    packages = {}
    for entry in entries:
        for name in entry.get("dependencies", []):
            if name not in dependencies:
                continue  # named by the entry but missing from the release's map
            package = f"{name}-{version_text(versions.get(name, dependencies[name]))}.zip"
            packages[name] = package
            if package not in built:
                built.add(package)
                write_dependency_package(output, package, name, versions.get(name, dependencies[name]))
    if packages:
        document["dependencies"] = packages
    document.update(release.get("extra", {}))
    for key in release.get("omit", []):
        document.pop(key, None)
    return document


def build_catalogue(folder, catalogue):
    """Writes every file the catalogue describes below `folder`; returns the manifest."""
    if not isinstance(catalogue, dict):
        raise CatalogueError("a catalogue is a JSON object")
    output = Output(folder)
    plugins = normalized_plugins(catalogue)
    dependencies = normalized_dependencies(catalogue)
    built = set()
    releases = [build_release(output, release, position, plugins, dependencies, built)
                for position, release in enumerate(catalogue.get("releases", []))]
    output.write(INDEX_PATH, (json.dumps({"releases": releases}, indent=2) + "\n").encode())
    installer = catalogue.get("installer")
    if installer:
        write_installer_package(output, installer.get("version", "2.3.0"), installer.get("executable"))
    api = catalogue.get("api", DEFAULT_API)
    for name, reply in (api or {}).items():
        output.write(f"data/{plain_name(name, 'an API request name')}", json.dumps(reply).encode())
    write_bench_packages(output.deferred)
    payload = scalar(catalogue.get("payload"))
    if payload:
        write_payload(output, PAYLOAD_NAME if payload is True else payload)
    return output.manifest()


# --- benchmark packages ----------------------------------------------------------

ELF_POOL_BYTES = 48 << 20
ELF_BYTES_PER_FILE = 4 << 20  # so that the pool spans many programs
PCM_TAKES = 8
PCM_TAKE_BYTES = 1 << 20
PCM_RATE = 44100
IMAGE_POOL_BYTES = 4 << 20
LARGE_EXECUTABLE_BYTES = 40_000_000
SAMPLE_BYTES = (2 << 20, 12 << 20)


def machine_code(limit=ELF_POOL_BYTES):
    """Up to `limit` bytes of this machine's own ELF files (shared libraries,
    then programs, in name order): real machine code, never stored anywhere."""
    paths = sorted(glob.glob("/usr/lib/*-linux-gnu/*.so*")) + sorted(glob.glob("/usr/bin/*"))
    code = bytearray()
    for path in paths:
        if len(code) >= limit:
            break
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with open(path, "rb") as source:
                head = source.read(4)
                if head == b"\x7fELF":
                    code += head + source.read(ELF_BYTES_PER_FILE - 4)
        except OSError:
            continue
    if not code:
        raise OSError("no ELF files found for the benchmark's machine code")
    while len(code) < limit:
        code += code[:limit - len(code)]
    return bytes(code[:limit])


def pcm_take(seed, size=PCM_TAKE_BYTES):
    """16-bit stereo notes: three decaying partials each, over a little noise,
    as a sampled instrument's recordings (deflate keeps about three quarters)."""
    rng = random.Random(f"take {seed}")
    samples = []
    while len(samples) * 2 < size:
        length = rng.randint(20000, 90000)
        partials = [(rng.uniform(40, 2000) * 2 * math.pi / PCM_RATE, rng.uniform(1600, 8000)) for _ in range(3)]
        decay = rng.uniform(2, 8) / length
        noise = rng.randbytes(length)
        (w1, a1), (w2, a2), (w3, a3) = partials
        for i in range(length):
            value = math.exp(-decay * i) * (a1 * math.sin(w1 * i) + a2 * math.sin(w2 * i) + a3 * math.sin(w3 * i))
            hiss = (noise[i] - 128) >> 4
            samples += (int(value) + hiss, int(value * 0.9) - hiss)
    data = array.array("h", samples)
    if sys.byteorder != "little":
        data.byteswap()
    return data.tobytes()[:size]


class BenchPools:
    """The chunk pools every benchmark package draws from: machine code,
    sample data and image-like (incompressible) bytes."""

    def __init__(self, workers):
        pcm = b"".join(workers.map(pcm_take, range(PCM_TAKES)))
        image = random.Random("image pool").randbytes(IMAGE_POOL_BYTES)
        self.code = ChunkPool.of(machine_code(), workers.map)
        self.pcm = ChunkPool.of(pcm, workers.map)
        self.image = ChunkPool.of(image, workers.map)
        self.pcm_ratio = sum(map(len, self.pcm.deflated)) / len(self.pcm.data)


def pool_member(pool, rng, size):
    """`size` bytes of the pool from a chunk the generator picks."""
    return pool.member(rng.randrange(len(pool)), size)


_BENCH_POOLS = None


def write_bench_packages(jobs):
    """Writes the deferred benchmark packages, several processes side by side."""
    global _BENCH_POOLS
    if not jobs:
        return
    context = multiprocessing.get_context("fork")
    with context.Pool(os.cpu_count()) as workers:
        _BENCH_POOLS = BenchPools(workers)
    # The workers forked from here share the pools.
    with context.Pool(os.cpu_count()) as workers:
        for _ in workers.imap_unordered(write_bench_package, jobs):
            pass


def write_bench_package(job):
    path, plugin, formats, text = job
    file_name = plugin["fileName"]
    content = plugin["benchContent"]
    keys = [key for key in formats if key in PACKAGE_EXTENSIONS and key != "bank"]
    with PieceZipWriter(path) as writer:
        for position, key in enumerate(keys):
            seed = f"{plugin['id']}/{key}/{text}"
            plist = info_plist(file_name, file_name, text, f"com.corvalynth.{plugin['id']}.{key}",
                               {"ProductId": plugin["id"]})
            folder = f"{file_name}.{PACKAGE_EXTENSIONS[key]}"
            if content == "large":
                package_bytes = scalar(plugin["packageBytes"])
                end = package_bytes * (position + 1) // len(keys)
                write_large_bundle(writer, _BENCH_POOLS, folder, plist, file_name, seed, package_bytes, end)
            elif content == "small":
                write_small_bundle(writer, _BENCH_POOLS, folder, plist, file_name, seed)
            else:
                raise CatalogueError(f"unknown benchContent '{content}'")


def write_framework(writer, pools, contents, rng, size):
    """CorvaEngine.framework with its library and the usual links to Versions/Current."""
    base = f"{contents}/Frameworks/CorvaEngine.framework"
    writer.file(f"{base}/Versions/A/CorvaEngine", pool_member(pools.code, rng, size), 0o755)
    writer.link(f"{base}/Versions/Current", "A")
    writer.link(f"{base}/CorvaEngine", "Versions/Current/CorvaEngine")


def write_large_bundle(writer, pools, folder, plist, file_name, seed, package_bytes, end):
    """A bundle of a large plug-in: its executable (about 40 MB of machine code,
    less in a smaller package), an 8 MB framework, an image and sample files
    up to `end` bytes of deflated archive."""
    rng = random.Random(seed)
    executable = min(LARGE_EXECUTABLE_BYTES, package_bytes // 3)
    contents = f"{folder}/Contents"
    writer.file(f"{contents}/Info.plist", plist)
    writer.file(f"{contents}/PkgInfo", b"BNDL????")
    writer.file(f"{contents}/MacOS/{file_name}", pool_member(pools.code, rng, executable), 0o755)
    write_framework(writer, pools, contents, rng, executable // 5)
    writer.file(f"{contents}/Resources/Skin.png", pool_member(pools.image, rng, 1536 << 10))
    index = 0
    while (left := end - writer.compressed_bytes()) > ChunkPool.CHUNK:
        size = min(rng.randint(*SAMPLE_BYTES), max(ChunkPool.CHUNK, int(left / pools.pcm_ratio)))
        writer.file(f"{contents}/Resources/Samples/{index:03d}.smp", pool_member(pools.pcm, rng, size))
        index += 1


def preset_text(name, rng):
    count = rng.randint(40, 120)
    parameters = "".join(f'  <param id="p{index}" value="{rng.random():.6f}"/>\n' for index in range(count))
    return f'<?xml version="1.0"?>\n<preset name="{name}">\n{parameters}</preset>\n'.encode()


def write_small_bundle(writer, pools, folder, plist, file_name, seed):
    """A bundle of a small plug-in, 19 entries: its executable (96 to 512 KiB of
    machine code), a skin image, three presets and a framework with its links."""
    rng = random.Random(seed)
    contents = f"{folder}/Contents"
    writer.file(f"{contents}/Info.plist", plist)
    writer.file(f"{contents}/PkgInfo", b"BNDL????")
    executable = rng.randint(96 << 10, 512 << 10)
    writer.file(f"{contents}/MacOS/{file_name}", pool_member(pools.code, rng, executable), 0o755)
    writer.file(f"{contents}/Resources/Skin.png", pool_member(pools.image, rng, rng.randint(16 << 10, 96 << 10)))
    for preset in ("Init", "Warm", "Wide"):
        writer.file(f"{contents}/Resources/Presets/{preset}.cvlpreset", preset_text(preset, rng))
    write_framework(writer, pools, contents, rng, rng.randint(64 << 10, 256 << 10))


# --- large files ---------------------------------------------------------------

def write_pattern_file(path, size, sparse=False):
    """A file of `size` bytes: the known pattern (byte i is i mod 251), or
    zeros written sparsely (nothing but the size is stored)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as out:
        if sparse:
            out.truncate(size)
            return
        for chunk in pattern_chunks(size):
            out.write(chunk)


# --- command line --------------------------------------------------------------

def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Builds the stand-in server's fixture files.")
    commands = parser.add_subparsers(dest="command", required=True)
    demo = commands.add_parser("demo", help="the demo catalogue")
    demo.add_argument("folder")
    demo.add_argument("--payload", action="store_true", help="also write the offline payload")
    catalogue = commands.add_parser("catalogue", help="a catalogue given as JSON")
    catalogue.add_argument("folder")
    source = catalogue.add_mutually_exclusive_group(required=True)
    source.add_argument("--json", help="the catalogue as JSON text")
    source.add_argument("--file", help="a file holding the catalogue ('-' for standard input)")
    installer = commands.add_parser("installer", help="only the installer's own package")
    installer.add_argument("folder")
    installer.add_argument("--version", required=True)
    installer.add_argument("--output", default=INSTALLER_PACKAGE, help="path inside the folder")
    payload = commands.add_parser("payload", help="the offline payload of an existing index")
    payload.add_argument("folder")
    payload.add_argument("--output", default=PAYLOAD_NAME, help="path inside the folder")
    large = commands.add_parser("large", help="a large file with a known byte pattern")
    large.add_argument("folder")
    large.add_argument("--name", required=True, help="path inside the folder")
    large.add_argument("--size", required=True, type=int)
    large.add_argument("--sparse", action="store_true", help="zeros, stored sparsely")
    return parser.parse_args(argv)


def run(args):
    if args.command == "demo":
        return build_catalogue(args.folder, dict(DEMO_CATALOGUE, payload=args.payload))
    if args.command == "catalogue":
        if args.json is not None:
            text = args.json
        elif args.file == "-":
            text = sys.stdin.read()
        else:
            with open(args.file, "r", encoding="utf-8") as source:
                text = source.read()
        return build_catalogue(args.folder, json.loads(text))
    output = Output(args.folder)
    if args.command == "installer":
        write_installer_package(output, args.version, relative=args.output)
    elif args.command == "payload":
        write_payload(output, args.output)
    elif args.command == "large":
        write_pattern_file(output.path(args.name), args.size, args.sparse)
    return output.manifest()


def main(argv=None):
    try:
        manifest = run(parse_arguments(argv))
    except (OSError, ValueError, KeyError) as error:
        sys.stderr.write(f"fixtures: {error}\n")
        return 2
    print(json.dumps(manifest, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
