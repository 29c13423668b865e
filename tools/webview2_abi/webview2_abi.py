"""The ABI check: holds the program's WebView2 declarations (browser/webview2.h) and the
stand-in runtime's layout (tools/webview2_standin/layout.h) against Microsoft's WebView2.h.

    /usr/bin/python3 webview2_abi.py CONFIG [ROOT]

CONFIG is the JSON file tests/browser/CMakeLists.txt writes: the SDK's include folder, the
tree's compile_commands.json with the source whose command compiles each header, and
libclang's target and system headers. ROOT holds the two headers (the repository when not
given).

Each header is read as the build's compiler compiles it (headers.py): GCC preprocesses it
with the build's own command line, definitions and all, and libclang reads what GCC keeps.
A line behind `#ifdef __clang__` or `#if __GNUC__ < 5` is gone, as it is for GCC; one behind
`#ifdef ORVANE_VERSION` is there for the program and gone for the stand-in, whose build does
not define it. The SDK's header is read by libclang alone, after its SHA-256 is found to be
the pinned one: MIDL wrote it, and its conditionals ask about no compiler.

Every declaration of the two headers is compared or fails the check; so does one the
conventions below require and the header lacks. An interface is compared by its base and
IID, a method or entry by its slot and its type: result, parameters, variadic-ness, calling
convention and qualifiers, as the compiler resolves them. Slots are counted from the methods
GCC keeps, in declaration order, with overloads and any member other than a virtual method
refused; once all else agrees, GCC compiles a pointer to each of the program's methods,
which holds the method's offset in the table GCC lays out, and each slot must be that one.
Build flags that change the ABI of every function (-mabi=sysv, -fshort-wchar,
-fpack-struct, ...) are refused: libclang would not know them.

Limits: each header is preprocessed as its own translation unit, with the build's command
for one source that includes it, not as included after that source's other headers; a
header of the repository that one of the two includes is not read but fails the check with
each declaration it holds; the types of parameters are compared by their canonical
spelling, so a system type (RECT) is trusted to be the same in GCC's and clang's MinGW
headers; the stand-in's slots are read from its template arguments, whose template must hand
them on unchanged, and are not confirmed by GCC.

Start reading at main().
"""
import hashlib
import re
import sys
from pathlib import Path

import clang.cindex as ci

from declared import (RECORDS, base_name, bases, definition, holds_function, iid_text,
                      iid_value, is_iid, is_interface, own_methods, signature, table)
from headers import K, LIB, Build, constant, declarations, kind, specialized_template

# The conventions of the two headers.
#
# browser/webview2.h declares, for each interface the stand-in speaks (STANDIN_IIDS), a
# struct deriving from the SDK's base of it and holding only virtual methods, with its IID
# as IID_<interface>. The methods take the SDK's slots in order, the base's first; a method
# named unusedN (the PLACEHOLDER) only keeps slot N, so that the methods after it line up.
# An interface may end after the last slot the program calls. Each alias of a function type
# or of a pointer to one is a loader export named in EXPORTS.
#
# tools/webview2_standin/layout.h holds everything in namespace layout. An entry is an alias
# of METHOD<slot, pointer to function>, the class template of that name declared there,
# which hands its arguments on as `slot` and `type` and holds nothing else. The function
# takes the object first, and every interface pointer is void*, since the stand-in never
# sees the interfaces. Each namespace holds the IID constants of the interfaces its entries
# are of, named in STANDIN_IIDS. A namespace in STANDIN_TABLES is an object whose table the
# stand-in fills whole: its HIGHEST_SLOT is that table's last slot, and the entries of
# namespace layout itself (IUnknown's) are in it too. EXPORTS names its alias of the
# loader's export.
PROGRAM = "browser/webview2.h"
LAYOUT = "tools/webview2_standin/layout.h"
PLACEHOLDER = re.compile(r"unused(\d+)")
METHOD = "Method"
HIGHEST_SLOT = "kHighestSlot"
STANDIN_IIDS = {
    "kIidUnknown": "IUnknown",
    "environment::kIid": "ICoreWebView2Environment",
    "controller::kIid": "ICoreWebView2Controller",
    "view::kIid": "ICoreWebView2",
    "settings::kIid": "ICoreWebView2Settings",
    "handler::kEnvironmentIid": "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
    "handler::kControllerIid": "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
}
STANDIN_TABLES = ("environment", "controller", "view", "settings")
EXPORTS = {
    PROGRAM: {"CreateCoreWebView2EnvironmentWithOptionsFn":
              "CreateCoreWebView2EnvironmentWithOptions"},
    LAYOUT: {"LoaderEntry": "CreateCoreWebView2EnvironmentWithOptions"},
}

# Where the SDK is pinned (cmake/webview2-sdk.cmake reads the same element).
PIN_FILE = "tools/webview2_sdk/WebView2Sdk.csproj"
PIN_ELEMENT = "WebView2SdkHeaderSha256"
REPOSITORY = Path(__file__).resolve().parents[2]

# COM's own, whose value no header here holds.
IUNKNOWN_IID = (0, 0, 0, (0xC0, 0, 0, 0, 0, 0, 0, 0x46))
ALIASES = (K.TYPEDEF_DECL, K.TYPE_ALIAS_DECL)
TEMPLATES = (K.CLASS_TEMPLATE, K.TYPE_ALIAS_TEMPLATE_DECL)


def main(argv):
    build = Build(argv[1])
    root = Path(argv[2] if len(argv) > 2 else REPOSITORY).resolve()
    sdk = Sdk(build)
    problems = sdk.errors + check_program(root, build, sdk) + check_layout(root, build, sdk)
    for line in problems:
        print(line)
    if problems:
        print(f"The WebView2 declarations differ from Microsoft's {sdk.path}")
        return 1
    print(f"The WebView2 declarations agree with {sdk.path}")
    return 0


class Sdk:
    """What the pinned WebView2.h declares, by name: its interfaces' tables and bases (and
    COM's), their IIDs, and its functions."""

    def __init__(self, build):
        self.path = build.sdk_include / "WebView2.h"
        text = self.path.read_bytes()
        self.errors = pin_problems(self.path, hashlib.sha256(text).hexdigest())
        unit, errors = build.parse(self.path, build.commands[PROGRAM][0], text)
        self.errors += errors
        self.tables, self.bases, self.functions = {}, {}, {}
        self.iids = {"IUnknown": IUNKNOWN_IID}
        for cursor in declarations(unit.cursor):
            if kind(cursor) in RECORDS and cursor.is_definition() and table(cursor):
                self.tables[cursor.spelling] = table(cursor)
                self.bases[cursor.spelling] = [base_name(b) for b in bases(cursor)]
            elif is_iid(cursor) and cursor.spelling.startswith("IID_") and iid_value(cursor):
                self.iids[cursor.spelling[len("IID_"):]] = iid_value(cursor)
            elif kind(cursor) == K.FUNCTION_DECL:
                self.functions[cursor.spelling] = cursor


def pin_problems(path, sha256):
    pins = re.findall(f"<{PIN_ELEMENT}>([^<]+)</{PIN_ELEMENT}>",
                      (REPOSITORY / PIN_FILE).read_text())
    if pins != [sha256]:
        return [f"{path} is not the pinned WebView2.h: its SHA-256 is {sha256}, the pin "
                f"{' '.join(pins) or 'missing'} ({PIN_ELEMENT} in {PIN_FILE})"]
    return []


def check_program(root, build, sdk):
    path = root / PROGRAM
    mine, problems = header_declarations(root, path, build.read(path, PROGRAM))
    found, slots = set(), {}
    for cursor in mine:
        name = cursor.spelling
        if kind(cursor) in RECORDS:
            if cursor.is_definition():
                problems += check_interface(cursor, sdk, slots)
                found.add(name)
        elif is_iid(cursor) and name.startswith("IID_"):
            problems += compare_iid(cursor, label=name, interface=name[len("IID_"):], sdk=sdk)
            found.add(name)
        elif kind(cursor) in ALIASES:
            problems += check_alias(cursor, PROGRAM, sdk)
            found.add(f"alias {name}")
        else:
            problems.append(unaccountable(cursor, "of the program"))
    problems += [f"{path}: declares no {name}, {why}"
                 for name, why in program_requirements(found, sdk).items() if name not in found]
    return problems or confirm_slots(build, path, slots)


def confirm_slots(build, path, slots):
    """Once all else agrees, the slots libclang counted against the table GCC lays out."""
    theirs, problems = build.slots(path, PROGRAM, list(slots))
    for (interface, name), (slot, method) in slots.items() if theirs else ():
        if theirs[interface, name] != slot:
            problems.append(problem(method, f"{interface}::{name} is in slot {slot} as the check "
                                            f"counts, in slot {theirs[interface, name]} as GCC "
                                            "lays out the table"))
    return problems


def program_requirements(found, sdk):
    """What the program's header must declare, given what it does: every interface the
    stand-in speaks, the IID of every interface, the loader's export."""
    interfaces = {i for i in STANDIN_IIDS.values() if i != "IUnknown"}
    required = {i: "an interface the stand-in speaks (STANDIN_IIDS)" for i in sorted(interfaces)}
    for interface in sorted(found | interfaces):
        if interface in sdk.tables:
            required[f"IID_{interface}"] = "the IID of an interface it declares"
    for alias, function in EXPORTS[PROGRAM].items():
        required[f"alias {alias}"] = f"the type of the loader's {function} (EXPORTS)"
    return required


def check_interface(record, sdk, slots):
    """An interface of the program's: its base the SDK's, each named method in the SDK's
    slot and of its type, each placeholder at the slot its name says. Adds the slot of each
    method to `slots`."""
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
    theirs = sdk.bases.get(name)
    if theirs is not None and theirs != [base.spelling]:
        problems.append(problem(record, f"{name} derives from {base.spelling}, the SDK's "
                                        f"from {', '.join(theirs) or 'nothing'}"))
    inherited, own = table(base), own_methods(record)
    names = [m.spelling for m in inherited + own]
    for slot, method in enumerate(own, len(inherited)):
        label = f"{name}::{method.spelling}"
        slots[name, method.spelling] = (slot, method)
        placeholder = PLACEHOLDER.fullmatch(method.spelling)
        # An override takes no slot of its own, and compilers order overloads differently.
        if names.count(method.spelling) > 1:
            problems.append(problem(method, f"{label} is declared twice, and its slot is "
                                            "not one the check can tell"))
        elif placeholder and int(placeholder[1]) != slot:
            problems.append(problem(method, f"{label} is in slot {slot}: a placeholder "
                                            "keeps the slot its name says"))
        elif not placeholder:
            problems += compare_method(method, label=label, interface=name, slot=slot,
                                       ours=signature(method.type, const=method.is_const_method()),
                                       sdk=sdk, standin=False)
    return problems


def check_layout(root, build, sdk):
    path = root / LAYOUT
    mine, problems = header_declarations(root, path, build.read(path, LAYOUT))
    found = set()
    for cursor in mine:
        if kind(cursor) == K.NAMESPACE and cursor.spelling == "layout":
            layout = Layout(cursor, sdk, found)
            problems += check_method_template(layout.method) + check_namespace(cursor, layout)
        elif kind(cursor) not in RECORDS or cursor.is_definition():
            problems.append(unaccountable(cursor, "outside namespace layout"))
    return problems + [f"{path}: declares no {name} in namespace layout, {why}"
                       for name, why in layout_requirements().items() if name not in found]


def layout_requirements():
    required = {label: f"the IID of {i} (STANDIN_IIDS)" for label, i in STANDIN_IIDS.items()}
    for space in STANDIN_TABLES:
        required[f"{space}::{HIGHEST_SLOT}"] = ("the last slot of a table the stand-in fills "
                                                "(STANDIN_TABLES)")
    for alias, function in EXPORTS[LAYOUT].items():
        required[alias] = f"the type of the loader's {function} (EXPORTS)"
    required[METHOD] = "the template of its entries"
    return required


class Layout:
    """What every namespace of the layout is checked with: the SDK, the template of the
    entries, and the labels of what the check found."""

    def __init__(self, space, sdk, found):
        self.sdk, self.found = sdk, found
        self.method = next((c for c in space.get_children()
                            if kind(c) == K.CLASS_TEMPLATE and c.spelling == METHOD), None)


def check_method_template(template):
    """The stand-in reads an entry's `slot` and `type`, and the check its template's
    arguments: the template must hand them on unchanged, and hold nothing else."""
    if template is None:
        return []
    members = {kind(c): c for c in template.get_children()}
    slot, function = members.get(K.TEMPLATE_NON_TYPE_PARAMETER), members.get(
        K.TEMPLATE_TYPE_PARAMETER)
    value = members.get(K.VAR_DECL)
    alias = members.get(K.TYPE_ALIAS_DECL) or members.get(K.TYPEDEF_DECL)
    expression = [c for c in value.get_children()] if value is not None else []
    while len(expression) == 1 and kind(expression[0]) == K.UNEXPOSED_EXPR:
        expression = list(expression[0].get_children())
    if (len(members) != 4 or len(list(template.get_children())) != 4 or slot is None
            or function is None or value is None or alias is None
            or value.spelling != "slot" or alias.spelling != "type"
            or len(expression) != 1 or kind(expression[0]) != K.DECL_REF_EXPR
            or expression[0].referenced != slot
            or alias.underlying_typedef_type.spelling != function.spelling):
        return [problem(template, f"{METHOD} is not the template the check reads: "
                                  f"template <int Slot, typename Function> struct {METHOD} "
                                  "{ static constexpr int slot = Slot; using type = Function; }")]
    return []


def check_namespace(space, layout, prefix="", shared=()):
    """A namespace of the layout: each entry against every interface its IIDs are for. In a
    namespace of STANDIN_TABLES, the table's length counts, and so do the `shared` entries
    of namespace layout."""
    interfaces, entries, highest, inner, problems = [], [], None, [], []
    for cursor in space.get_children():
        label = prefix + cursor.spelling
        if is_iid(cursor) and label not in STANDIN_IIDS:
            problems.append(problem(cursor, f"{label} is for no interface the check knows: "
                                            "name it in STANDIN_IIDS in "
                                            "tools/webview2_abi/webview2_abi.py"))
        elif is_iid(cursor):
            interfaces.append(STANDIN_IIDS[label])
            problems += compare_iid(cursor, label=label, interface=STANDIN_IIDS[label],
                                    sdk=layout.sdk)
        elif kind(cursor) == K.VAR_DECL and cursor.spelling == HIGHEST_SLOT and prefix:
            highest = cursor
        elif kind(cursor) in ALIASES and is_entry(cursor, layout):
            entries.append((label, cursor))
        elif kind(cursor) in ALIASES and specialized_template(cursor.underlying_typedef_type):
            problems.append(problem(cursor, f"{label} is of a template the check does not "
                                            f"know: an entry is a {METHOD}<slot, function>"))
        elif kind(cursor) in ALIASES:
            problems += check_alias(cursor, LAYOUT, layout.sdk)
        elif kind(cursor) == K.NAMESPACE and not prefix:
            inner.append(cursor)
        elif kind(cursor) == K.CLASS_TEMPLATE and not same(cursor, layout.method):
            problems.append(problem(cursor, f"{label} is a template the check does not know: "
                                            f"entries are of {METHOD}"))
        elif kind(cursor) not in TEMPLATES:
            problems.append(unaccountable(cursor, f"of namespace {space.spelling}"))
        else:
            continue
        layout.found.add(label)
    if not interfaces:
        problems.append(problem(space, f"namespace {space.spelling} has no IID that says "
                                       "which interface it is for"))
    for interface in interfaces:
        if highest is not None:
            problems += compare_length(highest, space.spelling, interface, layout.sdk)
        for label, entry in entries + (list(shared) if highest is not None else []):
            problems += compare_entry(entry, label=label, interface=interface, sdk=layout.sdk)
    for namespace in inner:
        problems += check_namespace(namespace, layout, f"{namespace.spelling}::", entries)
    if layout.method is not None and not prefix:
        layout.found.add(METHOD)
    return problems


def compare_length(highest, space, interface, sdk):
    last = len(sdk.tables.get(interface, [])) - 1
    if constant(highest) != last:
        return [problem(highest, f"the {space} table is not as long as the SDK's {interface}: "
                                 f"its {HIGHEST_SLOT} is {constant(highest)}, the SDK's last "
                                 f"slot {last}")]
    return []


def is_entry(alias, layout):
    return same(specialized_template(alias.underlying_typedef_type), layout.method)


def same(cursor, other):
    """Whether two cursors, either of which may be missing, are one declaration."""
    return cursor is not None and other is not None and cursor == other


def compare_entry(entry, *, label, interface, sdk):
    """An entry, `Method<slot, pointer to function>`, against the SDK's method of its name."""
    record = entry.underlying_typedef_type.get_canonical().get_declaration().type
    slot = re.match(r"[^<]*<(-?\d+), ", record.get_canonical().spelling)
    function = record.get_template_argument_type(1).get_canonical()
    function = function.get_pointee() if function.kind == ci.TypeKind.POINTER else None
    if not slot or function is None or function.kind != ci.TypeKind.FUNCTIONPROTO:
        return [problem(entry, f"cannot read {label}: an entry is {METHOD}<slot, pointer to "
                               "function>")]
    parameters = list(function.argument_types())
    if not parameters or parameters[0].get_canonical().kind != ci.TypeKind.POINTER:
        return [problem(entry, f"{label} is no function taking its object first")]
    return compare_method(entry, label=label, interface=interface, slot=int(slot[1]),
                          ours=signature(function, skip=1), sdk=sdk, standin=True)


def check_alias(alias, header, sdk):
    """An alias of a function type, or of a pointer to one, is a loader export of EXPORTS and
    compared with the SDK's function; one that holds a function type in another form cannot
    be read. Any other alias only names a type, and is checked where it is used."""
    type_ = alias.underlying_typedef_type.get_canonical()
    function = type_.get_pointee() if type_.kind == ci.TypeKind.POINTER else type_
    if function.kind != ci.TypeKind.FUNCTIONPROTO:
        if alias.spelling in EXPORTS[header]:
            return [problem(alias, f"{alias.spelling} is no function type, nor a pointer to "
                                   f"one: it is the type of the loader's "
                                   f"{EXPORTS[header][alias.spelling]}")]
        if holds_function(type_):
            return [problem(alias, f"cannot account for {alias.spelling}: it holds a function "
                                   "type, and the check reads only a function type or a "
                                   "pointer to one")]
        return []
    exported = sdk.functions.get(EXPORTS[header].get(alias.spelling))
    if exported is None:
        return [problem(alias, f"cannot account for {alias.spelling}, a function type: name "
                               "the SDK's function in EXPORTS in "
                               "tools/webview2_abi/webview2_abi.py")]
    ours = signature(function)
    theirs = signature(exported.type, standin=header == LAYOUT)
    if ours != theirs:
        return [problem(alias, f"{alias.spelling} is not the SDK's {exported.spelling}: "
                               f"{ours}, the SDK's {theirs}")]
    return []


def compare_iid(cursor, *, label, interface, sdk):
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


def compare_method(cursor, *, label, interface, slot, ours, sdk, standin):
    """A method's slot and type, as the program or the stand-in declares it, against the
    SDK's method of the same name in `interface`."""
    name = label.rsplit("::", 1)[-1]
    methods = sdk.tables.get(interface)
    if methods is None:
        return [problem(cursor, f"{label}: the SDK declares no interface {interface}")]
    names = [m.spelling for m in methods]
    if name not in names:
        return [problem(cursor, f"{label}: the SDK's {interface} has no method {name}")]
    sdk_slot = names.index(name)
    theirs = signature(methods[sdk_slot].type, standin=standin,
                       const=methods[sdk_slot].is_const_method())
    problems = []
    if slot != sdk_slot:
        problems.append(problem(cursor, f"{label} is in slot {slot}, the SDK's "
                                        f"{interface}::{name} in slot {sdk_slot}"))
    if ours != theirs:
        problems.append(problem(cursor, f"{label} has the type {ours}, the SDK's "
                                        f"{interface}::{name} {theirs}"))
    return problems


def header_declarations(root, path, parsed):
    """The header's own declarations, and a problem for each error and for each declaration
    from another file of the repository, which the check does not read."""
    unit, problems = parsed
    mine = []
    for cursor in declarations(unit.cursor) if unit else ():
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


if __name__ == "__main__":
    sys.exit(main(sys.argv))
