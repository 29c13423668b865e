"""Compiles the JSON reader for one toolchain, as built and with OJSON_PORTABLE, and checks
that the build took the fast paths that toolchain has, and used them:

- for MSVC, clang in MSVC mode predefines only what MSVC does (no __x86_64__, __SSE2__,
  __BYTE_ORDER__, __clang__ and such), and the stand-in headers of msvc_headers/ declare only
  what MSVC's own do;
- both builds compile without a warning;
- the OJSON_ path macros that the reader chooses are the toolchain's;
- each path shows in the instructions of the functions that take it, compiled without
  optimisation, so that no compiler turns a plain form into a fast one or back: a fast form
  has its instruction and the plain form lacks it, or the other way round;
- the object defines no external symbol other than the reader's own functions, so that two
  builds in one program share nothing under one name.

python3 paths_compile.py TOOLCHAIN COMPILER SOURCE_DIR WORK_DIR; prints the problems and
exits with 1 if there are any.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

# What MSVC 19.38 predefines for C++17, and the target's own on each architecture.
MSVC_MACROS = ["_MSC_VER=1938", "_MSC_FULL_VER=193833130", "_MSC_BUILD=1", "_MSC_EXTENSIONS=1",
               "_MSVC_LANG=201703L", "_WIN32=1", "_INTEGRAL_MAX_BITS=64", "_CPPRTTI=1",
               "_CPPUNWIND=1", "_NATIVE_WCHAR_T_DEFINED=1", "_WCHAR_T_DEFINED=1", "_MT=1"]
MSVC_ARCH_MACROS = {
    "x86_64": ["_WIN64=1", "_M_X64=100", "_M_AMD64=100"],
    "aarch64": ["_WIN64=1", "_M_ARM64=1"],
    "i686": ["_M_IX86=600", "_M_IX86_FP=2"],
}
# The language's own, which MSVC defines too.
STANDARD_MACRO = re.compile(r"__cplusplus|__STDC_HOSTED__|__STDCPP_\w+|__STDC_UTF_\w+|__cpp_\w+")

# name: (architecture, the OJSON_ paths it takes).
TOOLCHAINS = {
    "msvc.x86_64": ("x86_64", ["OJSON_SSE2", "OJSON_UMUL128", "OJSON_LITTLE_ENDIAN",
                               "OJSON_MSVC_BITSCAN"]),
    "msvc.aarch64": ("aarch64", ["OJSON_LITTLE_ENDIAN", "OJSON_MSVC_BITSCAN"]),
    "msvc.i686": ("i686", ["OJSON_LITTLE_ENDIAN"]),
    "gnu.x86_64": ("x86_64", ["OJSON_SSE2", "OJSON_INT128", "OJSON_LITTLE_ENDIAN",
                              "OJSON_GNU_BUILTINS"]),
}
PATHS = ["OJSON_SSE2", "OJSON_INT128", "OJSON_UMUL128", "OJSON_LITTLE_ENDIAN",
         "OJSON_GNU_BUILTINS", "OJSON_MSVC_BITSCAN"]

FAST, PLAIN = "fast", "plain"
ONE_OPERAND_MUL = r"\bmul[bwlq]?\s"  # x86's full product; imul keeps the low half only
BYTE_LOAD = r"\b(movzbl|movsbl|movzbq|movsbq|ldrb|ldrsb)\b"
# Each path: the functions that take it, the instruction (or the call, by the relocation that
# names it) that tells the two forms apart there, and which form has it.
PROOFS = {
    "OJSON_SSE2": [("SkipSpaceRun", r"\bpmovmskb\b", FAST),
                   ("QuotesAndBackslashes", r"\bpmovmskb\b", FAST)],
    "OJSON_INT128": [("MultiplyHigh", ONE_OPERAND_MUL, FAST)],
    "OJSON_UMUL128": [("MultiplyHigh", ONE_OPERAND_MUL, FAST)],
    "OJSON_GNU_BUILTINS": [("TrailingZeros", r"\b(bsf[wlq]?|tzcnt[wlq]?|rbit)\b", FAST),
                           ("LeadingZeros", r"\b(bsr[wlq]?|lzcnt[wlq]?|clz)\b", FAST),
                           ("FirstMarkedByte", r"TrailingZeros", FAST)],
    "OJSON_MSVC_BITSCAN": [("TrailingZeros", r"\b(bsf[wlq]?|rbit)\b", FAST),
                           ("LeadingZeros", r"\b(bsr[wlq]?|clz)\b", FAST),
                           ("FirstMarkedByte", r"TrailingZeros", FAST)],
    "OJSON_LITTLE_ENDIAN": [("LoadEight", BYTE_LOAD, PLAIN)],
}

# What two builds may both define: the reader's functions (renamed apart where one program
# holds both), under either mangling; the standard library's templates, which no OJSON_ macro
# changes; and constants that each compiler names by their contents.
SHAREABLE = re.compile(r"^(\?|_Z\d+)ojson_\w+|@std@@|^_ZN?K?St|^(__real@|__xmm@|\?\?_C@)")


def llvm_tool(name):
    for candidate in (f"{name}-14", name):
        if shutil.which(candidate):
            return candidate
    raise SystemExit(f"{name} not found")


def flags_for(toolchain, source_dir):
    arch, _ = TOOLCHAINS[toolchain]
    common = ["-std=c++17", "-Wall", "-Wextra", "-Werror", f"-I{source_dir}"]
    if not toolchain.startswith("msvc."):
        return common
    macros = MSVC_MACROS + MSVC_ARCH_MACROS[arch]
    return [f"--target={arch}-pc-windows-msvc", "-fms-extensions", "-fms-compatibility",
            "-fms-compatibility-version=19.38", "-undef"] + [f"-D{m}" for m in macros] + [
            "-isystem", f"{source_dir}/tests/json/msvc_headers"] + common


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def predefined_problems(compiler, flags, toolchain):
    if not toolchain.startswith("msvc."):
        return []
    _, out = run([compiler] + flags + ["-x", "c++", "-dM", "-E", os.devnull])
    msvc = {m.split("=")[0] for m in MSVC_MACROS + MSVC_ARCH_MACROS[TOOLCHAINS[toolchain][0]]}
    names = re.findall(r"^#define (\w+)", out, re.M)
    foreign = [n for n in names if n not in msvc and not STANDARD_MACRO.fullmatch(n)]
    missing = sorted(msvc - set(names))
    problems = [f"{toolchain}: the compile predefines {', '.join(sorted(foreign))}, "
                "which MSVC lacks"] if foreign else []
    if missing:
        problems.append(f"{toolchain}: the compile lacks {', '.join(missing)}")
    return problems


def functions(disassembly):
    """Each function's symbol and its instructions, from llvm-objdump -d."""
    bodies, current = {}, None
    for line in disassembly.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if start:
            current = bodies.setdefault(start.group(1), [])
        elif current is not None and line.strip():
            current.append(line)
    return bodies


def body(bodies, name):
    pattern = re.compile(rf"(^|[?\d]){name}[@E]")
    found = [lines for symbol, lines in bodies.items() if pattern.search(symbol)]
    return "\n".join(sum(found, [])) if found else None


def check(toolchain, compiler, source_dir, work_dir):
    source_dir, work_dir = Path(source_dir), Path(work_dir)
    work_dir.mkdir(parents=True, exist_ok=True)
    arch, expected = TOOLCHAINS[toolchain]
    flags = flags_for(toolchain, source_dir)
    reader = str(source_dir / "json/orvane_json.cpp")
    problems = predefined_problems(compiler, flags, toolchain)

    objects = {}
    for build, extra in (("as built", []), ("portable", ["-DOJSON_PORTABLE"])):
        for level in ("-O2", "-O0"):
            name = f"{'native' if not extra else 'portable'}{level}.o"
            failed, out = run([compiler] + flags + extra + [level, "-c", reader, "-o",
                                                            str(work_dir / name)])
            if failed:
                return problems + [f"{toolchain}, {build}, {level}: the reader does not "
                                   f"compile:\n{out}"]
            objects[build, level] = work_dir / name

    _, out = run([compiler] + flags + ["-dM", "-E", reader])
    chosen = [m for m in PATHS if re.search(rf"^#define {m} ", out, re.M)]
    for macro in PATHS:
        if macro in expected and macro not in chosen:
            problems.append(f"{toolchain}: {macro} is off, and the toolchain has it")
        elif macro not in expected and macro in chosen:
            problems.append(f"{toolchain}: {macro} is on, and the toolchain has no such thing")

    objdump = llvm_tool("llvm-objdump")
    bodies = {}
    for build in ("as built", "portable"):
        _, out = run([objdump, "-d", "-r", "--no-show-raw-insn", str(objects[build, "-O0"])])
        bodies[build] = functions(out)
    for macro in expected:
        for function, instruction, form in PROOFS[macro]:
            native, plain = body(bodies["as built"], function), body(bodies["portable"], function)
            if native is None or plain is None:
                problems.append(f"{toolchain}: no {function} in the objects")
                continue
            has = {FAST: bool(re.search(instruction, native)),
                   PLAIN: bool(re.search(instruction, plain))}
            other = PLAIN if form == FAST else FAST
            if not has[form] or has[other]:
                problems.append(f"{toolchain}: {function} does not take {macro}: /{instruction}/"
                                f" is {'in' if has[FAST] else 'not in'} the form as built and "
                                f"{'in' if has[PLAIN] else 'not in'} the portable one")

    nm = llvm_tool("llvm-nm")
    for build in ("as built", "portable"):
        for level in ("-O2", "-O0"):
            _, out = run([nm, "--defined-only", "--extern-only", "--format=just-symbols",
                          str(objects[build, level])])
            shared = [s for s in out.split() if not SHAREABLE.search(s)]
            if shared:
                problems.append(f"{toolchain}, {build}, {level}: the reader defines "
                                f"{', '.join(shared)}, which another build of it would share")
    return problems


def main():
    toolchain, compiler, source_dir, work_dir = sys.argv[1:5]
    problems = check(toolchain, compiler, source_dir, work_dir)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{toolchain}: {', '.join(TOOLCHAINS[toolchain][1])}, each used")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
