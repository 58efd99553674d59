#!/usr/bin/env python3
"""Checks the unity batches of a build for a call that a batch binds to another source.

All sources of a unity batch share one anonymous namespace. A file-local function of
one source (in an anonymous namespace, or static) therefore hides, for every later
source of the batch, a function of the same name that source reaches through
`using namespace`: the call compiles and silently goes to the other source's helper.

    check_unity_batches.py BUILD_DIR

Reads BUILD_DIR's Unity/unity_*.cxx files and names each file-local function of a
source that a later source of its batch names (calls, or passes as a callback) without
defining or declaring that name itself, where that later source has a using-directive.
Exits 1 when it finds one: give one of the two a name of its own. Reading is by
pattern, not by a compiler: a local variable named like the function is recognised by
its declaration. Each source is read and scanned once (the names it calls, in one pass),
so the check takes a second or two for the whole tree.
"""
import glob
import os
import re
import sys

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "operator", "main",
            "TEST", "TEST_F", "TEST_P", "INSTANTIATE_TEST_SUITE_P", "catch", "decltype"}
FUNCTION = re.compile(r"^(?:static\s+|inline\s+|constexpr\s+)*[\w:<>,\*&]+(?:\s+[\w:<>,\*&]+)*?[\s\*&]+(\w+)\s*\(")
NOT_A_TYPE = {"return", "else", "case", "throw", "new", "delete", "co_return", "co_await", "not", "and", "or"}


def file_local_functions(text):
    names, in_anonymous = set(), False
    for line in text.splitlines():
        if re.match(r"^namespace\s*\{", line):
            in_anonymous = True
            continue
        if in_anonymous and re.match(r"^\}\s*//\s*namespace\s*$", line):
            in_anonymous = False
            continue
        if not (in_anonymous or line.startswith("static ")) or line[:1] in (" ", "\t", "/", "#", "}", ""):
            continue
        m = FUNCTION.match(line)
        if m and m.group(1) not in KEYWORDS:
            names.add(m.group(1))
    return names


def declares(text, name):
    """The source defines a function, or declares a variable, parameter or structured
    binding, of that name."""
    n = re.escape(name)
    if re.search(r"^[^\s/#}].*?[\s\*&]" + n + r"\s*\(", text, re.M):
        return True
    for m in re.finditer(r"(\w+|>|\]|\*|&)\s*[\*&]?\s*\b" + n + r"\s*(?:[=\(\{;,\)\[:])", text):
        if m.group(1) not in NOT_A_TYPE:
            return True
    # A structured binding: auto [a, name] = ..., for (const auto& [a, name] : ...).
    if re.search(r"\bauto\s*&{0,2}\s*\[[\w\s,]*\b" + n + r"\b[\w\s,]*\]", text):
        return True
    return False


# A name a source calls or passes on: not after ".", "->" or "::", nor inside a longer word,
# and followed by "(", "," or ")".
BATCH = re.compile(r"^unity_\d+_(?:cxx\.cxx|c\.c)$")
NAMED = re.compile(r"(?<![\.\w>:])(\w+)(?=\s*[\(,\)])")


class Source:
    """One source, read and scanned once however many batches (of however many targets)
    include it."""

    def __init__(self, path):
        self.text = open(path, errors="replace").read()
        self.local = sorted(file_local_functions(self.text))
        self.uses_namespace = "using namespace" in self.text
        self.named = set(NAMED.findall(self.text)) if self.uses_namespace else set()
        self._declares = {}

    def declares(self, name):
        if name not in self._declares:
            self._declares[name] = declares(self.text, name)
        return self._declares[name]


def check(build_dir):
    faults = []
    read = {}

    def source(path):
        if path not in read:
            read[path] = Source(path) if os.path.isfile(path) else None
        return read[path]

    # The batches CMake writes (unity_0_cxx.cxx, unity_0_c.c), not the objects compiled
    # from them beside them (unity_0_cxx.cxx.o, a megabyte or more each in a sanitizer build).
    batches = [b for b in glob.glob(os.path.join(build_dir, "**", "Unity", "unity_*"), recursive=True)
               if BATCH.match(os.path.basename(b))]
    for batch in sorted(batches):
        here = os.path.dirname(batch)
        sources = [os.path.normpath(os.path.join(here, s))
                   for s in re.findall(r'#include "([^"]+)"', open(batch, errors="replace").read())]
        for i, a in enumerate(sources):
            sa = source(a)
            if sa is None:
                continue
            for fn in sa.local:
                for b in sources[i + 1:]:
                    sb = source(b)
                    if sb is None or not sb.uses_namespace:
                        continue
                    if fn in sb.named and not sb.declares(fn):
                        faults.append(f"{os.path.basename(b)} names {fn}(), which "
                                      f"{os.path.basename(a)} defines file-locally and its batch "
                                      f"({os.path.relpath(batch, build_dir)}) binds to it")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} call(s) a unity batch may bind to another source's helper")
        return 1
    print("unity batches: no file-local function hides another source's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
