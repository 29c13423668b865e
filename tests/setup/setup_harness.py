"""What the setup tests read of an installed setup besides its windows (those are
tools/orvane_wine/setup_wizard.py's): its registry keys and its shortcuts."""
import os
import struct
from pathlib import Path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneBrowser"
WEBVIEW2_KEYS = [
    r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients"
    r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    r"HKLM\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
]


def shortcut(path):
    """The target, the working folder and the arguments of a .lnk file."""
    data = Path(path).read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos, target = 0x4C, None
    if flags & 0x1:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:
        size, = struct.unpack_from("<I", data, pos)
        base = struct.unpack_from("<I", data, pos + 16)[0]
        target = data[pos + base:data.index(b"\0", pos + base)].decode(
            "mbcs" if os.name == "nt" else "latin-1")
        pos += size
    strings = {}
    for bit, name in [(0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"),
                      (0x40, "icon")]:
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            strings[name] = data[pos + 2:pos + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
            pos += 2 + 2 * count
    return {"target": target, **strings}
