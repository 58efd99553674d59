#!/usr/bin/env python3
"""Fails on an include that goes up a layer.

    check_includes.py [ROOT]

Reads every `#include "..."` of the C and C++ files under ROOT (default: the
checkout this script lives in) and checks it against the layer table below:
a file may include its own layer and the layers its layer builds on, nothing
above or beside. Each screen folder is a layer of its own, so screen folders
include each other in one direction only. Files under Tests/ and Standin/ may include anything and are not read.
Qt headers (`#include <Q...>`) are allowed only where Qt is: Platform/UI,
Platform/Net, the sources of Platform/SocketIO and
the screens; and not in the files of a screen folder listed as kept without Qt,
which include no file of a Qt layer that is not on that list either. A source folder that has no place in the table fails too, so a
new folder is placed before it can include anything.

Prints one line per fault ("file:line: ...") and exits 1 when there is one.
"""

import os
import re
import sys

# Each layer with the layers it builds on directly; what those build on is
# allowed too. Lowest first: C base <- SDK; Platform/Core <- Categories <-
# session; Platform/UI <- views <- services <- screens; Platform/Net <- screens; Platform/Audio <- screens. The views
# also build on the session (the image downloader fills the session's image cache).
# The screens: shell <- video <- Storage; shell <- social; video and social <- school.
# The demonstration run on the screens, included by the application alone.
LAYERS = {
    "MOSBase": [],
    "CPBase/MC": ["MOSBase"],
    "CPBase/DTC": ["MOSBase"],
    "KWYLib": ["CPBase/MC", "CPBase/DTC"],
    "Platform/Core": [],
    "Classes/Categories": ["Platform/Core"],
    "Classes/Web": ["Classes/Categories"],
    "Classes/model": ["Classes/Categories"],
    "Classes/session": ["Classes/Web", "Classes/model"],
    # Reading local video files with FFmpeg; no Qt.
    "Platform/Media": ["Platform/Core"],
    "Platform/UI": ["Platform/Core", "Platform/Media"],
    # Network services over Qt (the embedded HTTP server, service discovery).
    "Platform/Net": ["Platform/Core"],
    # Voice capture without Qt (OpenAL Soft, WAV files).
    "Platform/Audio": ["Platform/Core"],
    # The socket.io client: Qt WebSockets inside its sources, none in its headers.
    "Platform/SocketIO": ["Platform/Core"],
    "Classes/views": ["Platform/UI", "Classes/session"],
    # What the screens use around them (ScreenServices) and the application's state they
    # read: below every screen folder, so no screen folder needs the application's delegate.
    "Classes/services": ["Classes/views"],
    # The screen folders, in one order. The shell (start-up, sign-in, the main screen) is
    # the lowest; the video screens
    # on it; the recordings on the video screens (they open the camera list and the live
    # video); chat and moments on the shell; the school screens on the video screens (a
    # lecture plays live video) and on chat and moments.
    "Classes/shell": ["Classes/services", "Classes/views", "Classes/session", "KWYLib", "Platform/Net", "Platform/Audio", "Platform/SocketIO"],
    "Classes/video": ["Classes/shell"],
    "Classes/Storage": ["Classes/video"],
    "Classes/social": ["Classes/shell"],
    "Classes/school": ["Classes/video", "Classes/social"],
    # The demonstration run drives the screens from above; only the application starts it.
    "Classes/app/demo": ["Classes/Storage", "Classes/school"],
    "Classes/app": ["Classes/Storage", "Classes/school", "Classes/app/demo"],
    # Command-line tools: the session client, the SDK and the socket.io client, no screens.
    "Tools": ["Classes/session", "KWYLib", "Platform/SocketIO"],
}
SCREEN_FOLDERS = ["Classes/shell", "Classes/video", "Classes/Storage", "Classes/social", "Classes/school"]
QT_LAYERS = {"Platform/UI", "Platform/Net", "Platform/SocketIO", "Classes/views", "Classes/services", "Classes/app", "Classes/app/demo",
             *SCREEN_FOLDERS}
# Files of a screen folder kept without Qt, named without their suffix: the SDK's threads
# call into them and their tests run without Qt. They include no Qt header, and of the
# files of a layer with Qt only others on this list.
QT_FREE_FILES = {
    "Classes/video/ALSound",
    "Classes/video/AQRecord",
    "Classes/video/CallbackRegistry",
    "Classes/video/PlatformService",
    "Classes/video/VideoFrameSink",
    "Classes/video/VideoStreamSession",
}
# Read by nobody: free to include anything.
EXCEPTED = ["Tests", "Standin", "build"]
# Folders whose sources must have a layer.
SOURCE_ROOTS = ["MOSBase", "CPBase", "KWYLib", "Platform", "Classes", "Tools"]

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT_HEADER = re.compile(r"^\s*#\s*include\s*<(?:Qt\w*/)?Q[A-Z]\w*(?:\.h)?>")


def folder_layer(rel):
    """The layer of a path relative to the root, or None."""
    best = None
    for layer in LAYERS:
        if (rel == layer or rel.startswith(layer + "/")) and (best is None or len(layer) > len(best)):
            best = layer
    return best


def reachable(layer):
    """The layer and every layer it builds on, directly or not."""
    seen = set()
    todo = [layer]
    while todo:
        cur = todo.pop()
        if cur in seen:
            continue
        seen.add(cur)
        todo.extend(LAYERS[cur])
    return seen


def kept_without_qt(rel):
    return os.path.splitext(rel)[0] in QT_FREE_FILES


def excepted(rel):
    return any(rel == e or rel.startswith(e + "/") for e in EXCEPTED)


def collect(root):
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = "" if rel_dir == "." else rel_dir.replace(os.sep, "/")
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and not excepted(f"{rel_dir}/{d}".lstrip("/")))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(f"{rel_dir}/{name}".lstrip("/"))
    return files


def resolve(root, includer, target, by_suffix):
    """The files an include may name: beside the includer, from the root, or (for
    the C base's bare names, found through include folders) any file ending so."""
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), target)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return [beside]
    if os.path.isfile(os.path.join(root, target)):
        return [os.path.normpath(target).replace(os.sep, "/")]
    return by_suffix.get(os.path.basename(target), [])


def check(root):
    files = collect(root)
    by_suffix = {}
    for f in files:
        by_suffix.setdefault(os.path.basename(f), []).append(f)
    faults = []
    count = 0
    for rel in files:
        top = rel.split("/", 1)[0]
        if top not in SOURCE_ROOTS:
            continue
        layer = folder_layer(rel)
        if layer is None:
            faults.append(f"{rel}:1: folder has no layer; give it a place in the table of {os.path.basename(__file__)}")
            continue
        allowed = reachable(layer)
        qt_free = kept_without_qt(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                if QT_HEADER.match(line) and layer not in QT_LAYERS:
                    faults.append(f"{rel}:{number}: Qt header in {layer}, below the screens: {line.strip()}")
                    continue
                if QT_HEADER.match(line) and qt_free:
                    faults.append(f"{rel}:{number}: Qt header in a file kept without Qt: {line.strip()}")
                    continue
                m = QUOTED.match(line)
                if not m:
                    continue
                count += 1
                target = m.group(1)
                candidates = resolve(root, rel, target, by_suffix)
                if not candidates:
                    continue  # a header from outside the tree
                layers = {folder_layer(c) for c in candidates}
                if None in layers:
                    # A test header or a stand-in: only tests and stand-ins use them.
                    faults.append(f'{rel}:{number}: includes "{target}", which only tests and stand-ins may use')
                elif qt_free and any(folder_layer(c) in QT_LAYERS and not kept_without_qt(c) for c in candidates):
                    faults.append(f'{rel}:{number}: includes "{target}", which has Qt, in a file kept without Qt')
                elif not (layers & allowed):
                    named = ", ".join(sorted(layers))
                    # Beside: neither builds on the other (two screen folders of different branches).
                    where = "above" if any(layer in reachable(t) for t in layers) else "beside"
                    faults.append(f'{rel}:{number}: includes "{target}" ({named}), {where} {layer}')
    return count, faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(root):
        print(f"no such folder: {root}", file=sys.stderr)
        return 2
    count, faults = check(root)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) break the layer order")
        return 1
    print(f"{count} includes follow the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
