"""The Windows sources hold no conversion that can cut a pointer, or a 64-bit size or handle
value, to 32 bits: Wine never places a program above 4 GB, so a pointer cut short passes every
test here and crashes on Windows. GCC has no warning for the implicit ones; clang's
-Wshorten-64-to-32 has, so clang reads each source as the MinGW compiler sees it (its C++ and
Windows headers, clang's own intrinsics), with the tree's definitions and include folders. An
explicit cast says that the value fits, and is not reported."""
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from tree_sources import ROOT, compiled_sources, compiler

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
FIXTURE = Path(__file__).resolve().parent / "fixtures" / "truncates.cpp"
WARNINGS = ["-Wno-everything", "-Wshorten-64-to-32", "-Wint-to-pointer-cast",
            "-Wpointer-to-int-cast"]
DIAGNOSTIC = re.compile(r"^(.*?):(\d+):\d+: (?:warning|error): (.*)$", re.M)


def mingw_system_folders():
    """The MinGW compiler's system include folders but its own intrinsics' folders, whose
    headers call GCC's builtins; clang's own take their place."""
    gcc = compiler(BUILD)
    own = subprocess.run([gcc, "-print-file-name=include"], capture_output=True, text=True,
                         check=True).stdout.strip()
    listed = subprocess.run([gcc, "-x", "c++", "-E", "-v", "-"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, check=True).stderr
    searched = listed.split("#include <...> search starts here:\n")[1].split("End of search")[0]
    folders = [os.path.normpath(f.strip()) for f in searched.splitlines()]
    resource = subprocess.run(["clang", "-print-resource-dir"], capture_output=True, text=True,
                              check=True).stdout.strip()
    return [f for f in folders if f != os.path.normpath(own) and not f.endswith("include-fixed")
            ] + [os.path.join(resource, "include")]


SYSTEM = [arg for folder in mingw_system_folders() for arg in ("-isystem", folder)]


def truncations(source, defines=()):
    """clang's warnings and errors for one source, as (file, line, message)."""
    done = subprocess.run(
        ["clang", "--target=x86_64-w64-mingw32", "-fsyntax-only", "-nostdinc", *SYSTEM,
         "-std=c++17", *WARNINGS, *defines, "-x", "c" if source.suffix == ".c" else "c++",
         str(source)], capture_output=True, text=True)
    found = [(Path(f).resolve(), int(line), what) for f, line, what in
             DIAGNOSTIC.findall(done.stderr)]
    assert done.returncode == 0 or found, done.stderr
    return found


def test_the_check_reports_each_truncation_of_its_fixture():
    lines = FIXTURE.read_text().splitlines()
    marked = {n for n, line in enumerate(lines, 1) if line.endswith("// truncates")}
    assert len(marked) == 4
    assert {line for _, line, _ in truncations(FIXTURE)} == marked


def test_no_windows_source_converts_a_64_bit_value_to_32_bits_unseen():
    sources = list(compiled_sources(BUILD, keep_system=True))
    assert ROOT / "app/main.cpp" in {source for source, _ in sources}
    with ThreadPoolExecutor(4) as pool:
        found = sorted({f"{path.relative_to(ROOT)}:{line}: {what}"
                        for each in pool.map(lambda s: truncations(*s), sources)
                        for path, line, what in each})
    assert found == [], "\n".join(found)
