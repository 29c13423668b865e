"""What MSVC's cl would meet in the sources a Windows tree compiles: each one, preprocessed with
cl's predefined macros (clang in MSVC mode, without the macros of its own that it keeps there),
with the tree's own definitions and include folders, holds none of GCC's own syntax in the
project's files. Compiler and system headers are empty stand-ins: only the project's lines
are read."""
import os
import re
import subprocess
from pathlib import Path

import pytest
from tree_sources import ROOT, compiled_sources

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
GCC_ONLY = re.compile(r"\b(__attribute__|__builtin_\w+|__int128|__typeof__|__extension__|"
                      r"__asm__|__label__)\b")
# Clang's own macros, which it keeps in MSVC mode and cl never defines.
CL_HAS_NONE_OF = ["-U__clang__", "-U__GNUC__", "-U__SIZEOF_INT128__"]
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*<([^>]+)>', re.M)
LINE_MARKER = re.compile(r'^# \d+ "(.*)"')


@pytest.fixture(scope="module")
def stubs(tmp_path_factory):
    """An empty file for every header the project takes from the compiler or the system."""
    folder = tmp_path_factory.mktemp("system-headers")
    for path in ROOT.glob("**/*"):
        if path.suffix in {".c", ".cpp", ".h"} and "build" not in path.relative_to(ROOT).parts:
            for name in SYSTEM_INCLUDE.findall(path.read_text(errors="replace")):
                (folder / name).parent.mkdir(parents=True, exist_ok=True)
                (folder / name).touch()
    return folder


def project_lines(source, defines, stubs):
    done = subprocess.run(
        ["clang", "--target=x86_64-pc-windows-msvc", "-fms-compatibility", "-fms-extensions",
         "-E", "-nostdinc", *CL_HAS_NONE_OF, "-isystem", str(stubs), *defines, "-x",
         "c" if source.suffix == ".c" else "c++", str(source)],
        capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    current = None
    for line in done.stdout.splitlines():
        marker = LINE_MARKER.match(line)
        if marker:
            current = Path(marker.group(1))
        elif current is not None and ROOT in current.resolve().parents:
            yield current.relative_to(ROOT) if current.is_absolute() else current, line


def test_the_tree_compiles_the_stand_in_and_the_program():
    sources = {s.relative_to(ROOT).as_posix() for s, _ in compiled_sources(BUILD)}
    assert {"app/main.cpp", "tools/webview2_standin/log.cpp"} <= sources


def test_no_gcc_only_syntax_reaches_msvc(stubs):
    found = {f"{path}: {line.strip()}"
             for source, defines in compiled_sources(BUILD)
             for path, line in project_lines(source, defines, stubs) if GCC_ONLY.search(line)}
    assert sorted(found) == []
