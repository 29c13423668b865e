"""How the ABI check reads a header: as the build's own compiler compiles it.

GCC preprocesses the header with the command line the build uses for a source that includes
it (from the tree's compile_commands.json), so its conditionals are decided and its macros
expanded by what GCC and the build define. The header's own lines, in that form and at their
own line numbers, then go to libclang, which reads the system headers they include by
itself: libclang cannot read MinGW's headers as GCC preprocesses them, since they call GCC
builtins that clang lacks.
"""
import ctypes
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

import clang.cindex as ci

K = ci.CursorKind

# What libclang 14's bindings lack. Evaluate computes a constant as the compiler does.
LIB = ci.conf.lib
LIB.clang_isVirtualBase.argtypes = [ci.Cursor]
LIB.clang_Cursor_Evaluate.argtypes = [ci.Cursor]
LIB.clang_Cursor_Evaluate.restype = ctypes.c_void_p
LIB.clang_EvalResult_getKind.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.restype = ctypes.c_longlong
LIB.clang_EvalResult_dispose.argtypes = [ctypes.c_void_p]
LIB.clang_getFunctionTypeCallingConv.argtypes = [ci.Type]
LIB.clang_getFunctionTypeCallingConv.restype = ctypes.c_int
LIB.clang_getExceptionSpecificationType.argtypes = [ci.Type]
LIB.clang_getExceptionSpecificationType.restype = ctypes.c_int
LIB.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
LIB.clang_getSpecializedCursorTemplate.restype = ci.Cursor
LIB.clang_getSpecializedCursorTemplate.errcheck = ci.Cursor.from_result
EVAL_INT = 1  # CXEval_Int
POINTER_SIZE = 8  # the build is for x64 only

# Flags of a compile command that name its output, its source or its dependency file.
OUTPUT_FLAGS = {"-o", "-c", "-MT", "-MF", "-MQ"}
DEPENDENCY_FLAGS = {"-MD", "-MMD"}

# GCC flags that change how every function is called, or the size or layout of types, for
# the whole build: libclang would not know, so the check refuses them.
ABI_FLAGS = ("-mabi=", "-mrtd", "-mregparm", "-m32", "-mx32", "-m16", "-fpack-struct",
             "-freg-struct-return", "-fpcc-struct-return", "-fshort-wchar", "-fshort-enums",
             "-fabi-version", "-malign-double", "-mms-bitfields", "-mno-ms-bitfields")


class Build:
    """The build's compile command for each header, and libclang's target and system headers
    (tests/browser/CMakeLists.txt writes them to the JSON config)."""

    def __init__(self, config_path):
        config = json.loads(Path(config_path).read_text())
        self.sdk_include = Path(config["sdk_include"])
        self.clang_args = config["clang_args"]
        entries = {e["file"]: e for e in json.loads(Path(config["compile_commands"]).read_text())}
        self.commands = {}
        for header, source in config["compiled_by"].items():
            if source not in entries:
                sys.exit(f"{config['compile_commands']} has no command for {source}: "
                         "configure the tree again")
            self.commands[header] = compile_command(entries[source])

    def read(self, path, header):
        """The header at `path` as the build compiles `header`: a libclang unit of its text
        after GCC's preprocessing, and a problem for each error."""
        command, directory = self.commands[header]
        refused = [w for w in command[1:] if w.startswith(ABI_FLAGS)]
        if refused:
            return None, [f"the build compiles {header} with {' '.join(refused)}, which "
                          "changes how its functions are called or its types laid out: the "
                          "check cannot compare that"]
        text, problems = gcc_text(command, directory, path)
        if text is None:
            return None, problems
        return self.parse(path, command, text)

    def slots(self, path, header, methods):
        """The slot GCC gives each (interface, method) of the header at `path`, compiled as
        the build compiles `header`; a pointer to a virtual method holds 1 + the method's
        offset in the table (the Itanium C++ ABI, which MinGW's GCC follows)."""
        command, directory = self.commands[header]
        probe = [f'#include "{path}"'] + [
            f"extern const decltype(&{i}::{m}) orvane_slot_{n} = &{i}::{m};"
            for n, (i, m) in enumerate(methods)]
        result = subprocess.run([*command, "-S", "-o", "-", "-x", "c++", "-"],
                                input="\n".join(probe) + "\n", cwd=directory,
                                capture_output=True, text=True)
        if result.returncode:
            return None, [line for line in result.stderr.splitlines() if "error" in line]
        values = dict(re.findall(r"^orvane_slot_(\d+):\s*\n\s*\.quad\s+(\S+)",
                                 result.stdout, re.M))
        slots = {}
        for n, method in enumerate(methods):
            value = values.get(str(n), "")
            virtual = value.isdigit() and int(value) % 2 == 1
            slots[method] = (int(value) - 1) // POINTER_SIZE if virtual else None
        return slots, []

    def parse(self, path, command, text):
        """The file at `path`, holding `text`, parsed by libclang with the definitions and
        standard of `command`."""
        args = ["-x", "c++", *self.clang_args, *clang_flags(command),
                "-resource-dir", resource_dir()]
        # WebView2.h includes "EventToken.h", which MinGW names eventtoken.h.
        files = [(str(self.sdk_include / "EventToken.h"), "#include <eventtoken.h>\n"),
                 (str(path), text)]
        unit = ci.Index.create().parse(str(path), args, files,
                                       ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES)
        return unit, [f"{d.location.file}:{d.location.line}: {d.spelling}"
                      for d in unit.diagnostics if d.severity >= ci.Diagnostic.Error]


def compile_command(entry):
    """A compile_commands.json entry as the compiler and its flags, without its source and
    outputs, and the folder it runs in."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in OUTPUT_FLAGS:
            skip = True
        elif word not in DEPENDENCY_FLAGS and word != entry["file"]:
            kept.append(word)
    return kept, entry["directory"]


def clang_flags(command):
    """The definitions and the language standard of a GCC command, for libclang."""
    flags, words = [], iter(command[1:])
    for word in words:
        if word in ("-D", "-U"):
            flags.append(word + next(words))
        elif word.startswith(("-D", "-U", "-std=")):
            flags.append(word)
    return flags


LINE_MARKER = re.compile(r'# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)$')


def gcc_text(command, directory, path):
    """The header's own lines as GCC preprocesses it, each at its line, with its #define and
    #undef lines; an #include of the header's becomes an #include of the file GCC found.
    None and GCC's errors where GCC fails."""
    # -dD keeps the header's own #define and #undef lines, for the system headers it
    # includes after them: #define CINTERFACE turns IUnknown into a plain struct.
    result = subprocess.run([*command, "-E", "-dD", "-x", "c++", "-"],
                            input=f'#include "{path}"\n',
                            cwd=directory, capture_output=True, text=True)
    if result.returncode:
        return None, [line for line in result.stderr.splitlines() if "error" in line] or [
            f"{command[0]} cannot preprocess {path}"]
    lines, files, line = {}, ["<stdin>"], 0
    for text in result.stdout.splitlines():
        marker = LINE_MARKER.match(text)
        in_header = files[0] == "<stdin>" and len(files) == 2
        if not marker:
            if in_header:
                lines[line] = lines.get(line, "") + text
            line += 1
            continue
        number, file, flags = int(marker[1]), marker[2], marker[3].split()
        if "1" in flags:
            if in_header:
                lines[line] = f'#include "{file}"'
            files.append(file)
        elif "2" in flags:
            while len(files) > 1 and files[-1] != file:
                files.pop()
        else:
            files[-1] = file
        line = number
    return "\n".join(lines.get(n, "") for n in range(1, max(lines, default=0) + 1)) + "\n", []


def resource_dir():
    # Debian's libclang looks for clang's own headers (x86intrin.h, which MinGW's winnt.h
    # includes) beside the library, where the package does not put them.
    found = sorted(Path("/usr/lib/llvm-14/lib/clang").glob("*/include/x86intrin.h"))
    if not found:
        sys.exit("clang's own headers are missing: run scripts/install-deps")
    return str(found[-1].parents[1])


def kind(cursor):
    try:
        return cursor.kind
    except ValueError:  # a kind the bindings do not know
        return None


def declarations(parent):
    """The declarations in `parent`, looking through `extern "C"` blocks."""
    for cursor in parent.get_children():
        if kind(cursor) in (K.LINKAGE_SPEC, K.UNEXPOSED_DECL):
            yield from declarations(cursor)
        else:
            yield cursor


def constant(cursor):
    """The integer the compiler computes for a constant expression, or None."""
    result = LIB.clang_Cursor_Evaluate(cursor)
    if not result:
        return None
    try:
        if LIB.clang_EvalResult_getKind(result) != EVAL_INT:
            return None
        return LIB.clang_EvalResult_getAsLongLong(result)
    finally:
        LIB.clang_EvalResult_dispose(result)


def specialized_template(type_):
    """The class template whose specialization `type_` is, or None."""
    declaration = type_.get_canonical().get_declaration()
    if kind(declaration) not in (K.STRUCT_DECL, K.CLASS_DECL):
        return None
    template = LIB.clang_getSpecializedCursorTemplate(declaration)
    return template if template is not None and kind(template) == K.CLASS_TEMPLATE else None


# libclang's CXCallingConv values as the compiler's attributes spell them.
CALLING_CONVENTIONS = {2: "__stdcall", 3: "__fastcall", 4: "__thiscall", 5: "__pascal",
                       8: "__regcall", 10: "ms_abi", 11: "sysv_abi", 12: "__vectorcall"}


def calling_convention(function):
    """The function type's calling convention where it is not the target's usual one."""
    value = LIB.clang_getFunctionTypeCallingConv(function)
    return "" if value in (0, 1) else CALLING_CONVENTIONS.get(value, f"convention {value}")


# libclang's CXCursor_ExceptionSpecificationKind values that are part of a function's type.
EXCEPTION_SPECIFICATIONS = {1: "throw()", 2: "throw(...)", 3: "throw(...)", 4: "noexcept",
                            5: "noexcept(...)", 9: "noexcept"}


def exception_specification(function):
    return EXCEPTION_SPECIFICATIONS.get(LIB.clang_getExceptionSpecificationType(function), "")
