"""Zip archives shaped like the ones the maker ships: Unix modes in the
external attributes, folder entries ending in "/", symbolic links stored as
entries of type A whose data is the link target, and bundle folders with
Contents/Info.plist."""

import hashlib
import plistlib
import random
import zipfile

# A fixed time keeps generated archives byte-for-byte reproducible.
ENTRY_TIME = (2024, 1, 1, 12, 0, 0)
UNIX_SYSTEM = 3
TYPE_FOLDER = 0o040000
TYPE_FILE = 0o100000
TYPE_LINK = 0o120000
MSDOS_FOLDER_FLAG = 0x10
MACHO_MAGIC = b"\xcf\xfa\xed\xfe"
PATTERN_PERIOD = 251
STREAM_CHUNK = PATTERN_PERIOD * 4096
RESOURCE_BLOCK = 1 << 16


def pattern_bytes(offset, length):
    """The known byte pattern of large fixture files: byte i is i mod 251."""
    period = bytes(range(PATTERN_PERIOD))
    start = offset % PATTERN_PERIOD
    repeats = (start + length) // PATTERN_PERIOD + 1
    return (period * repeats)[start:start + length]


def pattern_chunks(size):
    """The pattern of a file of `size` bytes, in chunks that keep it aligned."""
    chunk = pattern_bytes(0, STREAM_CHUNK)
    written = 0
    while written < size:
        count = min(STREAM_CHUNK, size - written)
        yield chunk[:count]
        written += count


def resource_block(index):
    """Block `index` of a large resource: half seeded noise, half the
    pattern, so that it deflates to about half its size, as a plug-in's
    binaries and samples do."""
    half = RESOURCE_BLOCK // 2
    return hashlib.shake_256(b"resource %d" % index).digest(half) + pattern_bytes(0, half)


def resource_chunks(size):
    """The content of a large resource of `size` bytes, block by block."""
    for index in range((size + RESOURCE_BLOCK - 1) // RESOURCE_BLOCK):
        yield resource_block(index)[:size - index * RESOURCE_BLOCK]


def resource_bytes(offset, length):
    """Bytes `offset` to `offset + length` of a large resource."""
    first, last = offset // RESOURCE_BLOCK, (offset + length - 1) // RESOURCE_BLOCK
    data = b"".join(resource_block(index) for index in range(first, last + 1))
    start = offset - first * RESOURCE_BLOCK
    return data[start:start + length]


def binary_bytes(seed, size):
    """Deterministic bytes that look like a 64-bit executable."""
    body = random.Random(seed).randbytes(max(size - len(MACHO_MAGIC), 0))
    return (MACHO_MAGIC + body)[:size]


def info_plist(name, executable, version, identifier, extra=None):
    """The XML property list of a bundle."""
    keys = {
        "CFBundleName": name,
        "CFBundleExecutable": executable,
        "CFBundleIdentifier": identifier,
        "CFBundlePackageType": "BNDL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
    }
    keys.update(extra or {})
    return plistlib.dumps(keys, fmt=plistlib.FMT_XML, sort_keys=False)


class ZipBuilder:
    """Writes a zip archive entry by entry; parent folder entries are added
    before the first entry below them."""

    def __init__(self, path):
        self.path = path
        self._zip = zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True)
        self._folders = set()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._zip.close()

    def names(self):
        return self._zip.namelist()

    def _info(self, name, kind_and_mode):
        info = zipfile.ZipInfo(name, ENTRY_TIME)
        info.create_system = UNIX_SYSTEM
        info.external_attr = kind_and_mode << 16
        return info

    def _parents(self, name):
        parts = name.rstrip("/").split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            self.folder("/".join(parts[:depth]))

    def folder(self, name, mode=0o755):
        name = name.rstrip("/") + "/"
        if name in self._folders:
            return
        self._parents(name)
        self._folders.add(name)
        info = self._info(name, TYPE_FOLDER | mode)
        info.external_attr |= MSDOS_FOLDER_FLAG
        self._zip.writestr(info, b"", compress_type=zipfile.ZIP_STORED)

    def file(self, name, data, mode=0o644):
        self._parents(name)
        self._zip.writestr(self._info(name, TYPE_FILE | mode), data, compress_type=zipfile.ZIP_DEFLATED)

    def streamed_file(self, name, size, chunks, mode=0o644, deflate=False):
        """A large member of `size` bytes written chunk by chunk (with Zip64
        fields when it needs them): deflated at zlib's fastest level, or
        stored as it is (for data that is compressed already)."""
        self._parents(name)
        info = self._info(name, TYPE_FILE | mode)
        info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
        info._compresslevel = 1  # the inflating side costs the same at any level
        info.file_size = size
        with self._zip.open(info, "w") as out:
            for chunk in chunks:
                out.write(chunk)

    def link(self, name, target):
        self._parents(name)
        self._zip.writestr(self._info(name, TYPE_LINK | 0o777), target.encode("utf-8"),
                           compress_type=zipfile.ZIP_STORED)


def add_bundle(builder, folder, plist, executable_name=None, executable=b"", resources=None,
               framework=None, seed=""):
    """A bundle folder: Contents/Info.plist, Contents/PkgInfo, the executable in
    Contents/MacOS (0755), resource files (0644; bytes, or a size for a large
    deflated file of that size, `resource_chunks`) and optionally a framework
    laid out with Versions/A and the usual links to Versions/Current."""
    contents = f"{folder}/Contents"
    builder.folder(folder)
    builder.file(f"{contents}/Info.plist", plist)
    builder.file(f"{contents}/PkgInfo", b"BNDL????")
    if executable_name:
        builder.file(f"{contents}/MacOS/{executable_name}", executable, mode=0o755)
    for name, data in (resources or {}).items():
        if isinstance(data, int):
            builder.streamed_file(f"{contents}/Resources/{name}", data, resource_chunks(data), deflate=True)
        else:
            builder.file(f"{contents}/Resources/{name}", data)
    if framework:
        base = f"{contents}/Frameworks/{framework}.framework"
        builder.file(f"{base}/Versions/A/{framework}", binary_bytes(seed + framework, 2048), mode=0o755)
        builder.file(f"{base}/Versions/A/Resources/Info.plist",
                     info_plist(framework, framework, "1.0.0", f"com.corvalynth.{framework.lower()}"))
        builder.link(f"{base}/Versions/Current", "A")
        builder.link(f"{base}/{framework}", f"Versions/Current/{framework}")
        builder.link(f"{base}/Resources", "Versions/Current/Resources")
