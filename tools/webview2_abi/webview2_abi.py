"""The ABI check: holds the program's WebView2 declarations (browser/webview2.h) and the
stand-in runtime's layout (tools/webview2_standin/layout.h) against Microsoft's WebView2.h,
all three parsed by libclang as MinGW's compiler sees them.

    /usr/bin/python3 webview2_abi.py CONFIG [ROOT]

CONFIG is the JSON file tests/browser/CMakeLists.txt writes: the SDK's include folder and
the compiler's target, definitions and system headers. ROOT holds the two headers (the
repository when not given).

For every interface the program defines, its IID; for every method it names, its slot
and its type. For the stand-in, every entry's slot and type, the length of each table and
each IID. Whatever the check cannot account for fails it, so that nothing goes unchecked.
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

# The bindings of libclang 14 lack these two: clang_Cursor_Evaluate computes a constant as
# the compiler does, through macros and arithmetic.
LIB = ci.conf.lib
LIB.clang_isVirtualBase.argtypes = [ci.Cursor]
LIB.clang_isVirtualBase.restype = ctypes.c_uint
LIB.clang_Cursor_Evaluate.argtypes = [ci.Cursor]
LIB.clang_Cursor_Evaluate.restype = ctypes.c_void_p
LIB.clang_EvalResult_getKind.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.argtypes = [ctypes.c_void_p]
LIB.clang_EvalResult_getAsLongLong.restype = ctypes.c_longlong
LIB.clang_EvalResult_dispose.argtypes = [ctypes.c_void_p]
EVAL_INT = 1


def resource_dir():
    # Debian's libclang looks for clang's own headers (x86intrin.h, which MinGW's winnt.h
    # includes) beside the library, where the package does not put them.
    found = sorted(Path("/usr/lib/llvm-14/lib/clang").glob("*/include/x86intrin.h"))
    if not found:
        sys.exit("clang's own headers are missing: run scripts/install-deps")
    return str(found[-1].parents[1])


def parse(path, config, text=None):
    """The header at `path` (or `text`, read as that file) as MinGW's compiler sees it, and
    a problem for each error."""
    include = config["sdk_include"]
    args = ["-x", "c++", *config["clang_args"], "-resource-dir", resource_dir(),
            "-isystem", include]
    # WebView2.h includes "EventToken.h", which MinGW names eventtoken.h.
    files = [(f"{include}/EventToken.h", "#include <eventtoken.h>\n")]
    if text is not None:
        files.append((str(path), text))
    unit = ci.Index.create().parse(str(path), args, files,
                                   ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES)
    errors = [f"{d.location.file}:{d.location.line}: {d.spelling}" for d in unit.diagnostics
              if d.severity >= ci.Diagnostic.Error]
    return unit, errors


def kind(cursor):
    # The bindings raise on a kind they do not know.
    try:
        return cursor.kind
    except ValueError:
        return None


def declarations(parent):
    """The declarations in `parent`, looking through `extern "C"` blocks."""
    for cursor in parent.get_children():
        if kind(cursor) in (K.LINKAGE_SPEC, K.UNEXPOSED_DECL):
            yield from declarations(cursor)
        else:
            yield cursor


def problem(cursor, text):
    return f"{cursor.location.file}:{cursor.location.line}: {text}"


def unaccountable(cursor, where):
    return problem(cursor, f"cannot account for this declaration {where}: the check reads "
                           "only interfaces, IIDs and the types named here")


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
    if len(lists) != 1:
        return None
    fields = list(lists[0].get_children())
    if len(fields) > 4 or any(kind(f) == K.INIT_LIST_EXPR for f in fields[:3]):
        return None
    data = [constant(f) for f in fields[:3]] + [0] * (3 - len(fields[:3]))
    data4 = []
    if len(fields) == 4:
        if kind(fields[3]) != K.INIT_LIST_EXPR:
            return None
        data4 = [constant(b) for b in fields[3].get_children()]
    if len(data4) > 8 or None in data + data4:
        return None
    return (*data, tuple(data4 + [0] * (8 - len(data4))))


def iid_text(iid):
    data1, data2, data3, data4 = iid
    rest = "".join(f"{b:02X}" for b in data4)
    return f"{{{data1:08X}-{data2:04X}-{data3:04X}-{rest[:4]}-{rest[4:]}}}"


def is_iid(cursor):
    return kind(cursor) == K.VAR_DECL and cursor.type.get_canonical().spelling == "const _GUID"


def definition(type_):
    record = type_.get_canonical().get_declaration()
    return record.get_definition() if kind(record) in RECORDS else None


def base_of(record):
    bases = [c for c in record.get_children() if kind(c) == K.CXX_BASE_SPECIFIER]
    return bases[0] if bases else None


def own_methods(record):
    return [c for c in record.get_children()
            if kind(c) == K.CXX_METHOD and c.is_virtual_method()]


def table(record):
    """The interface's virtual methods in slot order, its base's first."""
    base = base_of(record)
    inherited = table(definition(base.type)) if base else []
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


class Sdk:
    """What WebView2.h declares: its interfaces, their IIDs and its functions, by name."""

    def __init__(self, config):
        path = Path(config["sdk_include"]) / "webview2_abi_sdk.cpp"
        unit, self.errors = parse(path, config, "#include <WebView2.h>\n")
        self.interfaces, self.functions = {}, {}
        self.iids = {"IUnknown": IUNKNOWN_IID}
        for cursor in declarations(unit.cursor):
            if kind(cursor) in RECORDS and cursor.is_definition() and is_interface(cursor):
                self.interfaces[cursor.spelling] = cursor
            elif is_iid(cursor) and cursor.spelling.startswith("IID_") and iid_value(cursor):
                self.iids[cursor.spelling[len("IID_"):]] = iid_value(cursor)
            elif kind(cursor) == K.FUNCTION_DECL:
                self.functions[cursor.spelling] = cursor

    def method(self, interface, name):
        """The slot and declaration of the interface's method, or a text saying why none."""
        if interface not in self.interfaces:
            return None, f"the SDK declares no interface {interface}"
        slots = [m.spelling for m in table(self.interfaces[interface])]
        if name not in slots:
            return None, f"the SDK's {interface} has no method {name}"
        return slots.index(name), table(self.interfaces[interface])[slots.index(name)]

    def check_iid(self, cursor, label, interface):
        value = iid_value(cursor)
        if value is None:
            return [problem(cursor, f"cannot read {label}: the check reads an IID only as "
                                    "{Data1, Data2, Data3, {8 bytes}} of constants")]
        if self.iids.get(interface) is None:
            return [problem(cursor, f"{label}: the SDK declares no IID of {interface}")]
        if value != self.iids[interface]:
            return [problem(cursor, f"{label} is not the SDK's IID of {interface}: "
                                    f"{iid_text(value)}, the SDK's {iid_text(self.iids[interface])}")]
        return []

    def check_export(self, alias, standin):
        """A pointer type to one of the loader's exports against the SDK's function."""
        pointee = alias.underlying_typedef_type.get_canonical().get_pointee()
        function = self.functions.get(EXPORTS.get(alias.spelling))
        if function is None:
            return [problem(alias, f"cannot account for {alias.spelling}, a pointer to a "
                                   "function: name the SDK's function in EXPORTS in "
                                   "tools/webview2_abi/webview2_abi.py")]
        ours, theirs = function_type(pointee), function_type(function.type, standin)
        if ours != theirs:
            return [problem(alias, f"{alias.spelling} is not the SDK's {function.spelling}: "
                                   f"{ours}, the SDK's {theirs}")]
        return []


def is_function_pointer(alias):
    type_ = alias.underlying_typedef_type.get_canonical()
    return (type_.kind == ci.TypeKind.POINTER
            and type_.get_pointee().kind == ci.TypeKind.FUNCTIONPROTO)


def in_file(cursor, path, root):
    """Whether the declaration is the header's; one from another file of the repository is
    a problem, since only the header is checked."""
    name = Path(str(cursor.location.file))
    if name == path:
        return True, []
    if root in name.parents:
        return False, [unaccountable(cursor, f"in {name}, which the check does not read")]
    return False, []


def check_program(root, config, sdk):
    path = root / PROGRAM
    unit, problems = parse(path, config)
    interfaces, iids = [], set()
    for cursor in declarations(unit.cursor):
        mine, problems_elsewhere = in_file(cursor, path, root)
        problems += problems_elsewhere
        if not mine:
            continue
        if kind(cursor) in RECORDS and cursor.is_definition():
            interfaces.append(cursor)
            problems += check_interface(cursor, sdk)
        elif kind(cursor) in RECORDS:
            pass  # a name only
        elif is_iid(cursor) and cursor.spelling.startswith("IID_"):
            iids.add(cursor.spelling)
            problems += sdk.check_iid(cursor, cursor.spelling, cursor.spelling[len("IID_"):])
        elif kind(cursor) in ALIASES and is_function_pointer(cursor):
            problems += sdk.check_export(cursor, standin=False)
        elif kind(cursor) not in ALIASES:
            problems.append(unaccountable(cursor, "of the program"))
    problems += [problem(i, f"{i.spelling} has no IID_{i.spelling}")
                 for i in interfaces if f"IID_{i.spelling}" not in iids]
    return problems


def check_interface(record, sdk):
    name = record.spelling
    base = base_of(record)
    bases = [c for c in record.get_children() if kind(c) == K.CXX_BASE_SPECIFIER]
    if len(bases) != 1 or LIB.clang_isVirtualBase(base) or not is_interface(definition(base.type)):
        return [problem(record, f"{name} is not an interface the check can read: it must "
                                "derive, not virtually, from one interface")]
    problems = [problem(m, f"cannot account for this member of {name}: the check reads only "
                           "virtual methods")
                for m in record.get_children()
                if kind(m) not in (K.CXX_BASE_SPECIFIER, K.CXX_ACCESS_SPEC_DECL)
                and not (kind(m) == K.CXX_METHOD and m.is_virtual_method())]
    first = len(table(definition(base.type)))
    inherited = [m.spelling for m in table(record)[:first]]
    own = own_methods(record)
    for slot, method in enumerate(own, first):
        label = f"{name}::{method.spelling}"
        # An override takes no slot of its own, and compilers order overloads differently.
        if method.spelling in inherited or [m.spelling for m in own].count(method.spelling) > 1:
            problems.append(problem(method, f"{label} is declared twice, and its slot is "
                                            "not one the check can tell"))
            continue
        if PLACEHOLDER.fullmatch(method.spelling):
            continue
        sdk_slot, sdk_method = sdk.method(name, method.spelling)
        if sdk_slot is None:
            problems.append(problem(method, f"{label}: {sdk_method}"))
            continue
        if slot != sdk_slot:
            problems.append(problem(method, f"{label} is not in the SDK's slot: it is in "
                                            f"slot {slot}, the SDK's in slot {sdk_slot}"))
        ours, theirs = function_type(method.type), function_type(sdk_method.type)
        if ours != theirs:
            problems.append(problem(method, f"{label} has other parameter types than the "
                                            f"SDK's: {ours}, the SDK's {theirs}"))
    return problems


def method_entry(alias):
    """A layout entry `Method<slot, type>` as its slot and type; None for another type."""
    type_ = alias.underlying_typedef_type.get_canonical()
    match = re.match(r"layout::Method<(-?\d+), ", type_.spelling)
    if not match or type_.get_num_template_arguments() != 2:
        return None
    return int(match[1]), type_.get_template_argument_type(1)


def check_layout(root, config, sdk):
    path = root / LAYOUT
    unit, problems = parse(path, config)
    entries, namespaces = [], []
    for cursor in declarations(unit.cursor):
        mine, problems_elsewhere = in_file(cursor, path, root)
        problems += problems_elsewhere
        if not mine or (kind(cursor) in RECORDS and not cursor.is_definition()):
            continue
        if kind(cursor) != K.NAMESPACE or cursor.spelling != "layout":
            problems.append(unaccountable(cursor, "outside namespace layout"))
            continue
        for member in cursor.get_children():
            if kind(member) == K.NAMESPACE:
                namespaces.append(member)
            elif is_iid(member):
                problems += check_standin_iid(member, member.spelling, sdk)[1]
            elif kind(member) in ALIASES and method_entry(member):
                entries.append(member)
            elif kind(member) in ALIASES and is_function_pointer(member):
                problems += sdk.check_export(member, standin=True)
            elif kind(member) not in (K.CLASS_TEMPLATE, K.TYPE_ALIAS_TEMPLATE_DECL, *ALIASES):
                problems.append(unaccountable(member, "of namespace layout"))
    for space in namespaces:
        problems += check_namespace(space, entries, sdk)
    return problems


def check_standin_iid(cursor, label, sdk):
    """The interface an IID constant of the layout is for, and its problems."""
    interface = STANDIN_IIDS.get(label)
    if interface is None:
        return None, [problem(cursor, f"{label} is for no interface the check knows: name it "
                                      "in STANDIN_IIDS in tools/webview2_abi/webview2_abi.py")]
    return interface, sdk.check_iid(cursor, label, interface)


def check_namespace(space, outer_entries, sdk):
    """A namespace's entries against each interface its IIDs are for; where it holds a whole
    table (a kHighestSlot), also the table's length and the entries outside namespaces."""
    name = space.spelling
    interfaces, entries, highest, problems = [], [], None, []
    for cursor in space.get_children():
        if is_iid(cursor):
            interface, iid_problems = check_standin_iid(cursor, f"{name}::{cursor.spelling}", sdk)
            interfaces += [interface] if interface else []
            problems += iid_problems
        elif kind(cursor) == K.VAR_DECL and cursor.spelling == "kHighestSlot":
            highest = cursor
        elif kind(cursor) in ALIASES and method_entry(cursor):
            entries.append((f"{name}::{cursor.spelling}", cursor))
        elif kind(cursor) in ALIASES and is_function_pointer(cursor):
            problems += sdk.check_export(cursor, standin=True)
        elif kind(cursor) not in ALIASES:
            problems.append(unaccountable(cursor, f"of namespace {name}"))
    if not any(is_iid(c) for c in space.get_children()):
        problems.append(problem(space, f"namespace {name} has no IID that says which "
                                       "interface it is for"))
    if highest:
        entries += [(cursor.spelling, cursor) for cursor in outer_entries]
    for interface in interfaces:
        last = len(table(sdk.interfaces[interface])) - 1
        if highest and constant(highest) != last:
            problems.append(problem(highest, f"the {name} table is not as long as the SDK's "
                                             f"{interface}: its kHighestSlot is "
                                             f"{constant(highest)}, the SDK's last slot {last}"))
        problems += [p for label, entry in entries
                     for p in check_entry(entry, label, interface, sdk)]
    return problems


def check_entry(entry, label, interface, sdk):
    slot, pointer = method_entry(entry)
    method = entry.spelling
    sdk_slot, sdk_method = sdk.method(interface, method)
    if sdk_slot is None:
        return [problem(entry, f"{label}: {sdk_method}")]
    problems = []
    if slot != sdk_slot:
        problems.append(problem(entry, f"{label} is not in the SDK's slot of "
                                       f"{interface}::{method}: it is in slot {slot}, the "
                                       f"SDK's in slot {sdk_slot}"))
    function = pointer.get_pointee()
    parameters = list(function.argument_types()) if function.kind == ci.TypeKind.FUNCTIONPROTO else []
    if not parameters or parameters[0].get_canonical().kind != ci.TypeKind.POINTER:
        return problems + [problem(entry, f"{label} is no function taking its object first")]
    ours, theirs = function_type(function, skip=1), function_type(sdk_method.type, standin=True)
    if ours != theirs:
        problems.append(problem(entry, f"{label} has other parameter types than "
                                       f"{interface}::{method}: {ours}, the SDK's {theirs}"))
    return problems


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
