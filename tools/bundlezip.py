"""Zip archives shaped like the ones the maker ships: Unix modes in the
external attributes, folder entries ending in "/", symbolic links stored as
entries of type A whose data is the link target, and bundle folders with
Contents/Info.plist."""

import hashlib
import plistlib
import random
import struct
import zipfile
import zlib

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


class _FolderTree:
    """Adds each folder entry once, its parents first; `_folder_entry` writes one."""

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
        self._folder_entry(name, mode)


class ZipBuilder(_FolderTree):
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

    def _folder_entry(self, name, mode):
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


# --- members deflated ahead of time ----------------------------------------------

DEFLATE_LEVEL = 6  # zlib's default
FINAL_EMPTY_BLOCK = b"\x03\x00"  # a last, empty block of fixed codes
LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
CENTRAL_HEADER = struct.Struct("<IHHHHHHIIIHHHHHII")
END_RECORD = struct.Struct("<IHHHHIIH")
MADE_BY_UNIX = (UNIX_SYSTEM << 8) | 20
NEEDED_VERSION = 20
METHOD_STORED = 0
METHOD_DEFLATED = 8


def deflate_piece(data, last):
    """Raw deflate data of `data` at level 6: the last piece of a member ends
    its stream; any other ends on a sync flush, so that pieces deflated apart
    can follow each other."""
    compressor = zlib.compressobj(DEFLATE_LEVEL, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)


class Member:
    """A file member ready to be written: its size, CRC-32 and deflate data in pieces."""

    def __init__(self, size, crc, pieces):
        self.size, self.crc, self.pieces = size, crc, pieces

    @classmethod
    def of(cls, data):
        return cls(len(data), zlib.crc32(data), [deflate_piece(data, True)])


class ChunkPool:
    """Bytes cut into chunks that are deflated once each: a member made of a
    run of chunks costs a copy, not a deflate, however often the fixtures use
    it. Each chunk is deflated on its own (level 6, ending on a sync flush),
    which inflates like any deflate stream."""

    CHUNK = 1 << 16

    def __init__(self, data, deflated):
        self.data = data
        self.deflated = deflated  # one piece per chunk

    @classmethod
    def of(cls, data, map_function=map):
        chunks = [data[at:at + cls.CHUNK] for at in range(0, len(data) - cls.CHUNK + 1, cls.CHUNK)]
        return cls(b"".join(chunks), list(map_function(_deflate_chunk, chunks)))

    def __len__(self):
        return len(self.deflated)

    def member(self, first_chunk, size):
        """`size` bytes from chunk `first_chunk` on, wrapping around the pool."""
        pieces, crc, left, index = [], 0, size, first_chunk
        while left >= self.CHUNK:
            at = (index % len(self)) * self.CHUNK
            crc = zlib.crc32(self.data[at:at + self.CHUNK], crc)
            pieces.append(self.deflated[index % len(self)])
            left -= self.CHUNK
            index += 1
        at = (index % len(self)) * self.CHUNK
        tail = self.data[at:at + left]
        pieces.append(deflate_piece(tail, True) if left else FINAL_EMPTY_BLOCK)
        return Member(size, zlib.crc32(tail, crc), pieces)


def _deflate_chunk(chunk):
    return deflate_piece(chunk, False)


def dos_time(when=ENTRY_TIME):
    year, month, day, hour, minute, second = when
    return (hour << 11) | (minute << 5) | (second // 2), ((year - 1980) << 9) | (month << 5) | day


class PieceZipWriter(_FolderTree):
    """Writes a zip archive of members deflated ahead of time (see Member),
    with the same entries, modes and folder order as ZipBuilder. No Zip64:
    an archive stays below 4 GiB and 65,535 entries."""

    def __init__(self, path):
        self._out = open(path, "wb")
        self._central = []
        self._folders = set()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _entry(self, name, method, size, crc, pieces, attributes):
        encoded = name.encode("utf-8")
        compressed = sum(len(piece) for piece in pieces)
        offset = self._out.tell()
        if max(size, compressed, offset) >= 0xFFFFFFFF:
            raise ValueError(f"{name}: too large for an archive without Zip64")
        flags = 0 if encoded.isascii() else 0x800
        time, date = dos_time()
        self._out.write(LOCAL_HEADER.pack(0x04034B50, NEEDED_VERSION, flags, method, time, date, crc, compressed,
                                          size, len(encoded), 0) + encoded)
        for piece in pieces:
            self._out.write(piece)
        self._central.append(CENTRAL_HEADER.pack(0x02014B50, MADE_BY_UNIX, NEEDED_VERSION, flags, method, time,
                                                 date, crc, compressed, size, len(encoded), 0, 0, 0, 0,
                                                 attributes, offset) + encoded)

    def _folder_entry(self, name, mode):
        self._entry(name, METHOD_STORED, 0, 0, [], ((TYPE_FOLDER | mode) << 16) | MSDOS_FOLDER_FLAG)

    def file(self, name, member, mode=0o644):
        """A member (or bytes, deflated here)."""
        if not isinstance(member, Member):
            member = Member.of(member)
        self._parents(name)
        self._entry(name, METHOD_DEFLATED, member.size, member.crc, member.pieces, (TYPE_FILE | mode) << 16)

    def link(self, name, target):
        self._parents(name)
        data = target.encode("utf-8")
        self._entry(name, METHOD_STORED, len(data), zlib.crc32(data), [data], (TYPE_LINK | 0o777) << 16)

    def close(self):
        if self._out.closed:
            return
        start = self._out.tell()
        for record in self._central:
            self._out.write(record)
        size = self._out.tell() - start
        if len(self._central) > 0xFFFF or start + size >= 0xFFFFFFFF:
            raise ValueError("too many entries or too large for an archive without Zip64")
        self._out.write(END_RECORD.pack(0x06054B50, 0, 0, len(self._central), len(self._central), size, start, 0))
        self._out.close()

    def compressed_bytes(self):
        """The archive's size so far, without its central directory."""
        return self._out.tell()
