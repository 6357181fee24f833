#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/seed-*)
from the fixture builder's own files: the demo catalogue's release index and
account replies, bundles and packages made with bundlezip, and the small
files the program itself writes. Regression inputs ("regression-*") kept
beside the seeds are left alone.

    python3 tools/fuzz_seeds.py [corpus folder]
"""

import io
import json
import os
import plistlib
import struct
import sys
import tempfile

from bundlezip import ZipBuilder, add_bundle, info_plist
import fixtures
import make_icons


def frame(message):
    return struct.pack("<I", len(message)) + message


def small_package(prefix):
    """A plug-in package in the fixture builder's layout, with small files."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "package.zip")
        with ZipBuilder(path) as builder:
            plist = info_plist("Echo", "Echo", "1.2.3", "com.corvalynth.echo", {"ProductId": "echo"})
            add_bundle(builder, f"{prefix}Echo.vst", plist, "Echo", b"\xcf\xfa\xed\xfeexec",
                       {"Skin.bin": b"skin"})
            builder.link(f"{prefix}Echo.vst/Contents/Current", "MacOS")
            builder.file(f"{prefix}__MACOSX/._Echo.vst", b"meta")
            builder.file(f"{prefix}Echo.vst3/Contents/Info.plist", plist, mode=0o4755)
        with open(path, "rb") as package:
            return package.read()


def binary_icon_seeds():
    every_command = (make_icons.BinaryIcon(16, 16).move(1, 1).line(8, 2).cubic(1, 2, 3, 4, 5, 6)
                     .even_odd().fill((255, 0, 0)).end())
    every_command.data += b"L" + struct.pack("<ff", 2, 2) + b"v" + struct.pack("<4f", 1, 2, 3, 4)
    every_command.data += b"Y" + struct.pack("<4f", 4, 3, 2, 1) + b"s\x00\x80\xff" + struct.pack("<f", 1.5)
    return {
        "folder.vec": make_icons.folder_icon(),
        "cog.vec": make_icons.cog_icon(),
        "commands.vec": bytes(every_command.data),
        "cut.vec": make_icons.folder_icon()[:30],
    }


def svg_icon_seeds():
    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
    files = {}
    for name in sorted(os.listdir(icons)):
        with open(os.path.join(icons, name), "rb") as icon:
            data = icon.read()
        if data.startswith(b"<"):
            files[name] = data
    files["groups.svg"] = (b'<?xml version="1.0"?><!-- > --><svg viewBox="0 0 24 24"><defs/>'
                           b'<g fill="#f00" stroke="rgb(1, 2, 3)" transform="matrix(2,0,0,2,1,1)"><g>'
                           b'<rect x="1" y="1" width="4" height="3" rx="1" style="fill:none;stroke: white"/>'
                           b'<circle x="3" y="3" r="2"/><polyline points="0,0 1,2 3 4"/></g></g>'
                           b'<path d="M0 0 L1 1 2 2 H3 V4 h1 v1 C1 2 3 4 5 6 s1 1 2 2 Q1 1 2 2 t3 3 Z m1 1 l-1-1 z"/>'
                           b'</svg>')
    return files


def seeds():
    with tempfile.TemporaryDirectory() as folder:
        fixtures.build_catalogue(folder, fixtures.DEMO_CATALOGUE)
        with open(os.path.join(folder, fixtures.INDEX_PATH), "rb") as index:
            demo_index = index.read()
        replies = {}
        for name in ("getSession", "claimInstall"):
            with open(os.path.join(folder, "data", name), "rb") as reply:
                replies[name] = reply.read()

    session = json.dumps(fixtures.DEFAULT_SESSION, indent=4).encode() + b"\n"
    plist = info_plist("Echo Lane", "EchoLane", "1.2.3", "com.corvalynth.echolane", {"ProductId": "echolane"})
    binary_plist = plistlib.dumps(plistlib.loads(plist), fmt=plistlib.FMT_BINARY)
    return {
        "release_index": {
            "demo.json": demo_index,
            "minimal.json": b'{"releases": [{"version": 65793, "date": 86400, "notes": "First", "plugins": '
                            b'[{"id": "echo", "displayName": "Echo", "fileName": "Echo", "packageMac": "E.zip", '
                            b'"free": true, "formats": ["au"], "dependencies": ["R"]}], "dependencies": {"R": "R.zip"}}]}',
        },
        "session_file": {
            "session.json": session,
            "no-users.json": b'{\n    "id": "s-1",\n    "users": ""\n}\n',
        },
        "api_reply": {"getSession.json": replies["getSession"], "claimInstall.json": replies["claimInstall"]},
        "configuration": {
            "saved.conf": json.dumps({"component_enabled": "true", "component_path": "/Library/Audio/Plug-Ins/Components",
                                      "vst_enabled": "false", "vst_path": "/Library/Audio/Plug-Ins/VST/Corvalynth",
                                      "startMenu": "true"}, indent=4).encode(),
            "legacy.conf": b'{"component_enabled": true, "vst_enabled": "1", "vst_subFolder": "Corvalynth"}',
        },
        "settings_file": {
            "installer.conf": b'{\n    "showPreviewVersions": "true",\n    "update": {\n        "beta": "false"\n    }\n}\n',
        },
        "cache_meta": {
            "index.json.meta": b'Mon, 01 Jan 2024 00:00:00 GMT\n"1f4-17a3c"\n',
            "crlf.meta": b'Tue, 02 Jan 2024 10:00:00 GMT\r\n\r\nW/"x"\r\n',
            "length.meta": b'Mon, 01 Jan 2024 00:00:00 GMT\n"1f4-17a3c"\n18446744073709551615\n',
        },
        "zip_extraction": {
            "whole.zip": b"\x00" + small_package(""),
            "prefix.zip": b"\x03" + small_package(""),
        },
        "command_request": {
            "create.txt": "1\0create\0/Library/Audio/Plug-Ins/VST/Corvalynth".encode(),
            "unzip.txt": "2\0unzip\0/cache/Echo-1.0.0.zip\0Echo.vst\0/Library/Audio/Plug-Ins/VST\0true".encode(),
            "copy.txt": "4294967295\0copy\0/a/\u00e9\0/b".encode(),
            "term.txt": b"3\0term",
        },
        "pipe_frames": {
            "frames.bin": b"\x03" + frame(b"") + frame(b"1\0success\0done") + frame("\u00e9t\u00e9".encode()),
            "cut.bin": b"\x00" + frame(b"whole") + b"\x10\x00\x00\x00cut",
        },
        "bundle_info": {"xml.plist": plist, "binary.plist": binary_plist},
        "server_txt": {
            "server.txt": b"https://www.example.com/\n",
            "lines.txt": b"http://127.0.0.1:8080\r\nsecond line\n",
        },
        "label_markup": {
            "links.txt": b"\x00\x03Select [c=selectAll|all] / [c=selectNone|none]",
            "wrap.txt": b"\x41\x10[b|Bold] words and [u|underlined ones] in a text that wraps\nsecond [c=x|link]",
            "ellipsis.txt": b"\x62\x21A paragraph cut with an ellipsis [b|there]\nand a short one",
            "literal.txt": b"\x0c\x00[b|x[u|y]z] [|e] [c=|f] a [b c | d ] \xc3\xa9\n",
            "rotated.txt": b"\xe1\x06turned [u|text]\n\n",
        },
        "http_reply": {
            "206.bin": struct.pack(">HII", 206, 201, 100) + b"bytes 100-199/200",
            "206-unknown-size.bin": struct.pack(">HII", 206, 0, 0) + b"bytes 0-9/*",
            "200.bin": struct.pack(">HII", 200, 0, 50),
            "416.bin": struct.pack(">HII", 416, 0, 0) + b"bytes */200",
        },
        "binary_icon": binary_icon_seeds(),
        "svg_icon": svg_icon_seeds(),
    }


def main(argv):
    corpus = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus")
    for target, files in seeds().items():
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))
        for name, data in files.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
