"""The ABI check: holds the program's WebView2 declarations (browser/webview2.h) and the
stand-in runtime's layout (tools/webview2_standin/layout.h) against Microsoft's WebView2.h,
all three parsed by libclang as MinGW's compiler sees them.

    /usr/bin/python3 webview2_abi.py CONFIG [ROOT]

CONFIG is the JSON file tests/browser/CMakeLists.txt writes: the SDK's include folder and
the compiler's target, definitions and system headers. ROOT holds the two headers (the
repository when not given).

For every interface the program defines, its IID; for every method it names, its slot and
its type. For the stand-in, every entry's slot and type, each table's length and each IID.
A declaration the check cannot account for fails it, so that nothing goes unchecked.
Start reading at check_program() and check_layout().
"""
import ctypes
import json
import re
import sys
from pathlib import Path

import clang.cindex as ci

K = ci.CursorKind
PROGRAM = "browser/webview2.h"
LAYOUT = "tools/webview2_standin/layout.h"

# The SDK interface each IID constant of the stand-in's layout is for. A constant missing
# here fails the check, so that a namespace added to the layout cannot go unchecked.
STANDIN_IIDS = {
    "kIidUnknown": "IUnknown",
    "environment::kIid": "ICoreWebView2Environment",
    "controller::kIid": "ICoreWebView2Controller",
    "view::kIid": "ICoreWebView2",
    "settings::kIid": "ICoreWebView2Settings",
    "handler::kEnvironmentIid": "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
    "handler::kControllerIid": "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
}

# Pointer types to the loader library's exports, and the SDK's function each points to.
EXPORTS = {
    "CreateCoreWebView2EnvironmentWithOptionsFn": "CreateCoreWebView2EnvironmentWithOptions",
    "LoaderEntry": "CreateCoreWebView2EnvironmentWithOptions",
}

# COM's own, whose value no header here holds.
IUNKNOWN_IID = (0, 0, 0, (0xC0, 0, 0, 0, 0, 0, 0, 0x46))

# A method of the program's that only holds its slot.
PLACEHOLDER = re.compile(r"unused\d+")
RECORDS = (K.STRUCT_DECL, K.CLASS_DECL)
ALIASES = (K.TYPEDEF_DECL, K.TYPE_ALIAS_DECL)
TEMPLATES = (K.CLASS_TEMPLATE, K.TYPE_ALIAS_TEMPLATE_DECL)

# Two functions the bindings of libclang 14 lack. Evaluate computes a constant as the
# compiler does, through macros and arithmetic.
LIB = ci.conf.lib
LIB.clang_isVirtualBase.argtypes = [ci.Cursor]
LIB.clang_Cursor_Evaluate.argtypes = [ci.Cursor]
LIB.clang_Cursor_Evaluate.restype = ctypes.c_void_p
LIB.clang_EvalResult_getKind.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.restype = ctypes.c_longlong
LIB.clang_EvalResult_dispose.argtypes = [ctypes.c_void_p]
EVAL_INT = 1  # CXEval_Int


def resource_dir():
    # Debian's libclang looks for clang's own headers (x86intrin.h, which MinGW's winnt.h
    # includes) beside the library, where the package does not put them.
    found = sorted(Path("/usr/lib/llvm-14/lib/clang").glob("*/include/x86intrin.h"))
    if not found:
        sys.exit("clang's own headers are missing: run scripts/install-deps")
    return str(found[-1].parents[1])


def parse(path, config, text=None):
    """The file at `path` (or `text`, read as that file) as MinGW's compiler sees it, and a
    problem for each error."""
    include = config["sdk_include"]
    args = ["-x", "c++", *config["clang_args"], "-resource-dir", resource_dir(),
            "-isystem", include]
    # WebView2.h includes "EventToken.h", which MinGW names eventtoken.h.
    files = [(f"{include}/EventToken.h", "#include <eventtoken.h>\n")]
    if text is not None:
        files.append((str(path), text))
    unit = ci.Index.create().parse(str(path), args, files,
                                   ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES)
    return unit, [f"{d.location.file}:{d.location.line}: {d.spelling}"
                  for d in unit.diagnostics if d.severity >= ci.Diagnostic.Error]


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


def header_declarations(unit, path, root):
    """The header's own declarations, and a problem for each one from another file of the
    repository, which the check does not read."""
    mine, problems = [], []
    for cursor in declarations(unit.cursor):
        file = Path(str(cursor.location.file))
        if file == path:
            mine.append(cursor)
        elif root in file.parents:
            problems.append(unaccountable(cursor, f"in {file}, which the check does not read"))
    return mine, problems


def problem(cursor, text):
    return f"{cursor.location.file}:{cursor.location.line}: {text}"


def unaccountable(cursor, where):
    return problem(cursor, f"cannot account for this declaration {where}: the check reads "
                           "only interfaces, IIDs, and types it names")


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


def iid_value(variable):
    """An IID constant as (Data1, Data2, Data3, Data4), or None where its initializer is not
    `{Data1, Data2, Data3, {bytes}}`, whose missing members are zero."""
    lists = [c for c in variable.get_children() if kind(c) == K.INIT_LIST_EXPR]
    fields = list(lists[0].get_children()) if len(lists) == 1 else [None] * 5
    if len(fields) > 4 or any(kind(f) == K.INIT_LIST_EXPR for f in fields[:3]):
        return None
    if len(fields) == 4 and kind(fields[3]) != K.INIT_LIST_EXPR:
        return None
    data = [constant(f) for f in fields[:3]] + [0] * (3 - len(fields[:3]))
    data4 = [constant(b) for b in fields[3].get_children()] if len(fields) == 4 else []
    if len(data4) > 8 or None in data + data4:
        return None
    return (*data, tuple(data4 + [0] * (8 - len(data4))))


def iid_text(iid):
    data4 = "".join(f"{b:02X}" for b in iid[3])
    return f"{{{iid[0]:08X}-{iid[1]:04X}-{iid[2]:04X}-{data4[:4]}-{data4[4:]}}}"


def is_iid(cursor):
    return kind(cursor) == K.VAR_DECL and cursor.type.get_canonical().spelling == "const _GUID"


def definition(type_):
    record = type_.get_canonical().get_declaration()
    return record.get_definition() if kind(record) in RECORDS else None


def bases(record):
    return [c for c in record.get_children() if kind(c) == K.CXX_BASE_SPECIFIER]


def own_methods(record):
    return [c for c in record.get_children()
            if kind(c) == K.CXX_METHOD and c.is_virtual_method()]


def table(record):
    """The interface's virtual methods in slot order, its base's first."""
    inherited = table(definition(bases(record)[0].type)) if bases(record) else []
    return inherited + own_methods(record)


def is_interface(record):
    return record is not None and bool(table(record))


def spelling(type_, standin):
    """A type as the compiler sees it; in the stand-in's form every pointer to an interface
    is void*, since the stand-in never sees the interfaces."""
    type_ = type_.get_canonical()
    pointee, depth = type_, 0
    while pointee.kind == ci.TypeKind.POINTER:
        pointee, depth = pointee.get_pointee(), depth + 1
    if standin and depth and is_interface(definition(pointee)):
        return "void " + "*" * depth
    return type_.spelling


def function_type(type_, standin=False, skip=0):
    """A function type as `result (parameters)`, leaving out the first `skip` parameters."""
    parameters = [spelling(p, standin) for p in list(type_.argument_types())[skip:]]
    return f"{spelling(type_.get_result(), standin)} ({', '.join(parameters)})"


def pointed_function(alias):
    """The function type an alias points to, or None."""
    type_ = alias.underlying_typedef_type.get_canonical()
    if type_.kind != ci.TypeKind.POINTER:
        return None
    pointee = type_.get_pointee()
    return pointee if pointee.kind == ci.TypeKind.FUNCTIONPROTO else None


def method_entry(alias):
    """A layout entry, `Method<slot, pointer to function>`, as the slot and the function
    type; None for another type."""
    type_ = alias.underlying_typedef_type.get_canonical()
    match = re.match(r"layout::Method<(-?\d+), ", type_.spelling)
    if not match or type_.get_num_template_arguments() != 2:
        return None
    return int(match[1]), type_.get_template_argument_type(1).get_pointee()


class Sdk:
    """What WebView2.h declares, by name: the tables of its interfaces (and COM's), their
    IIDs, and its functions."""

    def __init__(self, config):
        path = Path(config["sdk_include"]) / "webview2_abi_sdk.cpp"
        unit, self.errors = parse(path, config, "#include <WebView2.h>\n")
        self.tables, self.iids, self.functions = {}, {"IUnknown": IUNKNOWN_IID}, {}
        for cursor in declarations(unit.cursor):
            if kind(cursor) in RECORDS and cursor.is_definition() and table(cursor):
                self.tables[cursor.spelling] = table(cursor)
            elif is_iid(cursor) and cursor.spelling.startswith("IID_") and iid_value(cursor):
                self.iids[cursor.spelling[len("IID_"):]] = iid_value(cursor)
            elif kind(cursor) == K.FUNCTION_DECL:
                self.functions[cursor.spelling] = cursor


def compare_iid(cursor, label, interface, sdk):
    value, theirs = iid_value(cursor), sdk.iids.get(interface)
    if value is None:
        return [problem(cursor, f"cannot read {label}: the check reads an IID only as "
                                "{Data1, Data2, Data3, {bytes}} of constants")]
    if theirs is None:
        return [problem(cursor, f"{label}: the SDK declares no IID of {interface}")]
    if value != theirs:
        return [problem(cursor, f"{label} is not the SDK's IID of {interface}: "
                                f"{iid_text(value)}, the SDK's {iid_text(theirs)}")]
    return []


def compare_method(cursor, label, interface, name, slot, ours, sdk, standin):
    """A method's slot and type, as the program or the stand-in declares it, against the
    SDK's method `name` of `interface`."""
    methods = sdk.tables.get(interface)
    if methods is None:
        return [problem(cursor, f"{label}: the SDK declares no interface {interface}")]
    names = [m.spelling for m in methods]
    if name not in names:
        return [problem(cursor, f"{label}: the SDK's {interface} has no method {name}")]
    sdk_slot = names.index(name)
    theirs, problems = function_type(methods[sdk_slot].type, standin), []
    if slot != sdk_slot:
        problems.append(problem(cursor, f"{label} is in slot {slot}, the SDK's "
                                        f"{interface}::{name} in slot {sdk_slot}"))
    if ours != theirs:
        problems.append(problem(cursor, f"{label} has the type {ours}, the SDK's "
                                        f"{interface}::{name} {theirs}"))
    return problems


def compare_export(alias, sdk, standin):
    """A pointer type to one of the loader's exports against the SDK's function."""
    function = sdk.functions.get(EXPORTS.get(alias.spelling))
    if function is None:
        return [problem(alias, f"cannot account for {alias.spelling}, a pointer to a "
                               "function: name the SDK's function in EXPORTS in "
                               "tools/webview2_abi/webview2_abi.py")]
    ours, theirs = function_type(pointed_function(alias)), function_type(function.type, standin)
    if ours != theirs:
        return [problem(alias, f"{alias.spelling} is not the SDK's {function.spelling}: "
                               f"{ours}, the SDK's {theirs}")]
    return []


def check_program(root, config, sdk):
    path = root / PROGRAM
    unit, problems = parse(path, config)
    mine, elsewhere = header_declarations(unit, path, root)
    problems += elsewhere
    iids = {c.spelling for c in mine if is_iid(c)}
    for cursor in mine:
        name = cursor.spelling
        if kind(cursor) in RECORDS and cursor.is_definition():
            problems += check_interface(cursor, sdk)
            if f"IID_{name}" not in iids:
                problems.append(problem(cursor, f"{name} has no IID_{name}"))
        elif is_iid(cursor) and name.startswith("IID_"):
            problems += compare_iid(cursor, name, name[len("IID_"):], sdk)
        elif kind(cursor) in ALIASES and pointed_function(cursor):
            problems += compare_export(cursor, sdk, standin=False)
        elif kind(cursor) not in (*ALIASES, *RECORDS):
            problems.append(unaccountable(cursor, "of the program"))
    return problems


def check_interface(record, sdk):
    name = record.spelling
    base = definition(bases(record)[0].type) if len(bases(record)) == 1 else None
    if not is_interface(base) or LIB.clang_isVirtualBase(bases(record)[0]):
        return [problem(record, f"{name} is not an interface the check can read: it must "
                                "derive, not virtually, from one interface")]
    problems = [problem(m, f"cannot account for this member of {name}: the check reads only "
                           "virtual methods")
                for m in record.get_children()
                if kind(m) not in (K.CXX_BASE_SPECIFIER, K.CXX_ACCESS_SPEC_DECL)
                and not (kind(m) == K.CXX_METHOD and m.is_virtual_method())]
    inherited, own = table(base), own_methods(record)
    names = [m.spelling for m in inherited + own]
    for slot, method in enumerate(own, len(inherited)):
        label = f"{name}::{method.spelling}"
        # An override takes no slot of its own, and compilers order overloads differently.
        if names.count(method.spelling) > 1:
            problems.append(problem(method, f"{label} is declared twice, and its slot is "
                                            "not one the check can tell"))
        elif not PLACEHOLDER.fullmatch(method.spelling):
            problems += compare_method(method, label, name, method.spelling, slot,
                                       function_type(method.type), sdk, standin=False)
    return problems


def check_layout(root, config, sdk):
    path = root / LAYOUT
    unit, problems = parse(path, config)
    mine, elsewhere = header_declarations(unit, path, root)
    problems += elsewhere
    for cursor in mine:
        if kind(cursor) == K.NAMESPACE and cursor.spelling == "layout":
            problems += check_namespace(cursor, sdk)
        elif kind(cursor) not in RECORDS or cursor.is_definition():
            problems.append(unaccountable(cursor, "outside namespace layout"))
    return problems


def check_namespace(space, sdk, prefix="", shared=()):
    """A namespace of the layout: each entry against every interface its IIDs are for. A
    namespace with a kHighestSlot holds a whole table: its length counts, and so do the
    `shared` entries of namespace layout, which every table holds."""
    interfaces, entries, highest, inner, problems = [], [], None, [], []
    for cursor in space.get_children():
        label = prefix + cursor.spelling
        if is_iid(cursor) and label not in STANDIN_IIDS:
            problems.append(problem(cursor, f"{label} is for no interface the check knows: "
                                            "name it in STANDIN_IIDS in "
                                            "tools/webview2_abi/webview2_abi.py"))
        elif is_iid(cursor):
            interfaces.append(STANDIN_IIDS[label])
            problems += compare_iid(cursor, label, STANDIN_IIDS[label], sdk)
        elif kind(cursor) == K.VAR_DECL and cursor.spelling == "kHighestSlot":
            highest = cursor
        elif kind(cursor) in ALIASES and method_entry(cursor):
            entries.append((label, cursor))
        elif kind(cursor) in ALIASES and pointed_function(cursor):
            problems += compare_export(cursor, sdk, standin=True)
        elif kind(cursor) == K.NAMESPACE and not prefix:
            inner.append(cursor)
        elif kind(cursor) not in (*ALIASES, *TEMPLATES):
            problems.append(unaccountable(cursor, f"of namespace {space.spelling}"))
    if not any(is_iid(c) for c in space.get_children()):
        problems.append(problem(space, f"namespace {space.spelling} has no IID that says "
                                       "which interface it is for"))
    for interface in interfaces:
        last = len(sdk.tables.get(interface, [])) - 1
        if highest and constant(highest) != last:
            problems.append(problem(highest, f"the {space.spelling} table is not as long as "
                                             f"the SDK's {interface}: its kHighestSlot is "
                                             f"{constant(highest)}, the SDK's last slot {last}"))
        for label, entry in entries + (list(shared) if highest else []):
            problems += compare_entry(entry, label, interface, sdk)
    for namespace in inner:
        problems += check_namespace(namespace, sdk, f"{namespace.spelling}::", entries)
    return problems


def compare_entry(entry, label, interface, sdk):
    slot, function = method_entry(entry)
    proto = function.kind == ci.TypeKind.FUNCTIONPROTO
    parameters = list(function.argument_types()) if proto else []
    if not parameters or parameters[0].get_canonical().kind != ci.TypeKind.POINTER:
        return [problem(entry, f"{label} is no function taking its object first")]
    return compare_method(entry, label, interface, entry.spelling, slot,
                          function_type(function, skip=1), sdk, standin=True)


def main(argv):
    config = json.loads(Path(argv[1]).read_text())
    root = Path(argv[2] if len(argv) > 2 else Path(__file__).parents[2]).resolve()
    sdk = Sdk(config)
    problems = sdk.errors + check_program(root, config, sdk) + check_layout(root, config, sdk)
    header = f"{config['sdk_include']}/WebView2.h"
    for line in problems:
        print(line)
    if problems:
        print(f"The WebView2 declarations differ from Microsoft's {header}")
        return 1
    print(f"The WebView2 declarations agree with {header}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
