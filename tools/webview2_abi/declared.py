"""What the compiler makes of a declaration libclang has read: an IID's value, an
interface's table, a function type as the ABI sees it."""
import clang.cindex as ci

from headers import K, calling_convention, constant, exception_specification, kind

RECORDS = (K.STRUCT_DECL, K.CLASS_DECL)


def holds_function(type_, depth=0):
    """Whether a function type is anywhere in `type_`: behind pointers, references, arrays or
    template arguments."""
    type_ = type_.get_canonical()
    if type_.kind in (ci.TypeKind.FUNCTIONPROTO, ci.TypeKind.FUNCTIONNOPROTO):
        return True
    if depth > 8:
        return False
    inner = []
    if type_.kind in (ci.TypeKind.POINTER, ci.TypeKind.LVALUEREFERENCE,
                      ci.TypeKind.RVALUEREFERENCE, ci.TypeKind.MEMBERPOINTER):
        inner.append(type_.get_pointee())
    elif type_.kind in (ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
        inner.append(type_.element_type)
    inner += [type_.get_template_argument_type(i)
              for i in range(max(type_.get_num_template_arguments(), 0))]
    return any(t.kind != ci.TypeKind.INVALID and holds_function(t, depth + 1) for t in inner)


def signature(function, *, standin=False, skip=0, const=False):
    """A function type as `result (parameters)`, leaving out the first `skip` parameters,
    then what else sets how it is called: its calling convention where that is not the
    target's usual one, and its qualifiers."""
    parameters = [spelling(p, standin) for p in list(function.argument_types())[skip:]]
    if function.is_function_variadic():
        parameters.append("...")
    words = [f"{spelling(function.get_result(), standin)} ({', '.join(parameters)})",
             calling_convention(function), "const" if const else "",
             {ci.RefQualifierKind.LVALUE: "&", ci.RefQualifierKind.RVALUE: "&&"}.get(
                 function.get_ref_qualifier(), ""),
             exception_specification(function)]
    return " ".join(w for w in words if w)


def spelling(type_, standin):
    """A type as the compiler sees it; in the stand-in's form every pointer to an interface
    is void*."""
    type_ = type_.get_canonical()
    pointee, depth = type_, 0
    while pointee.kind == ci.TypeKind.POINTER:
        pointee, depth = pointee.get_pointee(), depth + 1
    if standin and depth and is_interface(definition(pointee)):
        return "void " + "*" * depth
    return type_.spelling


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


def base_name(specifier):
    base = definition(specifier.type)
    return base.spelling if base is not None else specifier.type.spelling


def own_methods(record):
    return [c for c in record.get_children()
            if kind(c) == K.CXX_METHOD and c.is_virtual_method()]


def table(record):
    """The interface's virtual methods in slot order, its base's first."""
    inherited = table(definition(bases(record)[0].type)) if bases(record) else []
    return inherited + own_methods(record)


def is_interface(record):
    return record is not None and bool(table(record))
