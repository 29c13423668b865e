"""The paths check catches what it is there for: each case changes one thing in a copy of the
reader, of the stand-in headers or of the check itself, runs the copy of the check for one
toolchain, and expects the problem that names the fault."""
import importlib.util
import os
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CLANG = os.environ.get("ORVANE_JSON_CLANG", "clang++")
TARGET = "json/ojson_target.h"
READER = "json/orvane_json.cpp"
CHECK = "tests/json/paths_compile.py"

# The helpers of ojson_target.h back in a namespace of their own name, as every build would
# then share them.
HELPERS_SHARED = [("namespace {\n\n// The index", "// The index"),
                  ("}  // namespace\n}  // namespace ojson_target", "}  // namespace ojson_target")]

# id, toolchain, file, edits (text, replacement), what the check says.
FAULTS = [
    ("the 128-bit product misspelt in its #elif", "msvc.x86_64", TARGET,
     [("#elif defined(OJSON_UMUL128)\n    uint64_t high;",
       "#elif defined(OJSON_UMUL12)\n    uint64_t high;")],
     "MultiplyHigh does not take OJSON_UMUL128"),
    ("the bit scan misspelt in LeadingZeros", "msvc.aarch64", TARGET,
     [("#elif defined(OJSON_MSVC_BITSCAN)\n    unsigned long index;\n    _BitScanReverse64",
       "#elif defined(OJSON_MSVC_BITSCN)\n    unsigned long index;\n    _BitScanReverse64")],
     "LeadingZeros does not take OJSON_MSVC_BITSCAN"),
    ("the bit scan left out on ARM64", "msvc.aarch64", TARGET,
     [("defined(_M_AMD64) || defined(_M_ARM64))", "defined(_M_AMD64))")],
     "OJSON_MSVC_BITSCAN is off, and the toolchain has it"),
    ("the word load misspelt in LoadEight", "msvc.i686", TARGET,
     [("#if defined(OJSON_LITTLE_ENDIAN)\n    uint64_t word;",
       "#if defined(OJSON_LITLE_ENDIAN)\n    uint64_t word;")],
     "LoadEight does not take OJSON_LITTLE_ENDIAN"),
    ("the builtins misspelt in FirstMarkedByte", "gnu.x86_64", TARGET,
     [("#if defined(OJSON_GNU_BUILTINS) || defined(OJSON_MSVC_BITSCAN)",
       "#if defined(OJSON_GNU_BUILTIN) || defined(OJSON_MSVC_BITSCAN)")],
     "FirstMarkedByte does not take OJSON_GNU_BUILTINS"),
    ("SSE2 misspelt in the string scan", "msvc.x86_64", READER,
     [("#if defined(OJSON_SSE2)\nconstexpr int kBlock = 16;",
       "#if defined(OJSON_SSE)\nconstexpr int kBlock = 16;")],
     "the reader does not compile"),
    ("the helpers named alike in every build", "gnu.x86_64", TARGET, HELPERS_SHARED,
     "as built, -O0: the reader defines _ZN12ojson_target12LeadingZerosEm"),
    ("the helpers named alike in every build, MSVC", "msvc.x86_64", TARGET, HELPERS_SHARED,
     "portable, -O0: the reader defines ?FirstMarkedByte@ojson_target@@YAH_K@Z"),
    ("clang's and GNU macros in the MSVC compile", "msvc.x86_64", CHECK,
     [('"-fms-compatibility-version=19.38", "-undef"]', '"-fms-compatibility-version=19.38"]')],
     "__ORDER_LITTLE_ENDIAN__"),
]


def copy(tmp_path, name, edits):
    for folder in ("json", "tests/json/msvc_headers"):
        shutil.copytree(ROOT / folder, tmp_path / folder)
    shutil.copy(ROOT / CHECK, tmp_path / CHECK)
    for old, new in edits:
        path = tmp_path / name
        text = path.read_text()
        assert text.count(old) == 1, f"{old!r} is not once in {name}"
        path.write_text(text.replace(old, new))
    spec = importlib.util.spec_from_file_location("paths_compile", tmp_path / CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

@pytest.mark.parametrize("toolchain", ["msvc.x86_64", "gnu.x86_64"])
def test_the_unchanged_reader_passes(tmp_path, toolchain):
    check = copy(tmp_path, None, []).check
    assert check(toolchain, CLANG, tmp_path, tmp_path / "work") == []


@pytest.mark.parametrize("toolchain, name, edits, message", [f[1:] for f in FAULTS],
                         ids=[f[0] for f in FAULTS])
def test_a_fault_fails_the_check(tmp_path, toolchain, name, edits, message):
    check = copy(tmp_path, name, edits).check
    problems = "\n".join(check(toolchain, CLANG, tmp_path, tmp_path / "work"))
    assert message in problems, problems
