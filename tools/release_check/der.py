"""Reading DER: the elements of a byte string, by tag and position, and the few kinds of
value a signature and its certificates hold (object identifiers, times)."""
from datetime import datetime, timezone

SEQUENCE, SET, OID, INTEGER = 0x30, 0x31, 0x06, 0x02
OCTET_STRING, UTC_TIME, GENERALIZED_TIME, BOOLEAN = 0x04, 0x17, 0x18, 0x01


class NotDer(ValueError):
    pass


def element(data, pos):
    """(tag, start of content, end of content) of the DER element at pos."""
    if pos + 2 > len(data):
        raise NotDer("cut short")
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if tag & 0x1F == 0x1F:
        raise NotDer("a tag of more than one byte")
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise NotDer("a length DER does not allow")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise NotDer("an element longer than the file")
    return tag, pos, pos + length


def children(data, start, end):
    """The elements inside start..end, as (tag, start, content start, end)."""
    items = []
    while start < end:
        tag, content, after = element(data, start)
        items.append((tag, start, content, after))
        start = after
    if start != end:
        raise NotDer("elements overrun their container")
    return items


def inside(data, item, tag, what):
    """The children of item, which must have tag."""
    if item[0] != tag:
        raise NotDer(f"{what} is not where it belongs")
    return children(data, item[2], item[3])


def expect(item, tag, what):
    if item[0] != tag:
        raise NotDer(f"{what} is not where it belongs")
    return item


def whole(data, item):
    return data[item[1]:item[3]]


def content(data, item):
    return data[item[2]:item[3]]


def oid(data, item):
    expect(item, OID, "an object identifier")
    raw = content(data, item)
    if not raw:
        raise NotDer("an empty object identifier")
    parts, value = [], 0
    for byte in raw:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(value)
            value = 0
    first = min(parts[0] // 40, 2)
    return ".".join(str(p) for p in [first, parts[0] - 40 * first, *parts[1:]])


def time(data, item):
    """The UTCTime or GeneralizedTime of item, in UTC; fractions of a second dropped."""
    text = content(data, item).decode("ascii", "replace")
    if item[0] == UTC_TIME and len(text) == 13 and text.endswith("Z"):
        year = int(text[:2])
        text = f"{1900 + year if year >= 50 else 2000 + year}{text[2:]}"
    elif item[0] != GENERALIZED_TIME or not text.endswith("Z") or len(text) < 15:
        raise NotDer("a time that is no UTC time")
    try:
        return datetime.strptime(text[:14], "%Y%m%d%H%M%S").replace(tzinfo=timezone.utc)
    except ValueError as error:
        raise NotDer("a time that is no UTC time") from error
