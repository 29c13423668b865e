"""The built exe needs nothing on a clean 64-bit Windows 10 or 11 but Windows itself: every
DLL it imports, at load time or delayed, is part of Windows. A runtime DLL of the compiler
(MinGW's libstdc++, libgcc or winpthread; MSVC's VCRUNTIME140 or MSVCP140) is not, and the
package carries none: Windows would refuse to start the program with its own message."""
import os
from pathlib import Path

import pefile

EXE = Path(os.environ.get("ORVANE_EXE", Path(__file__).resolve().parents[2] / "build/test/win/app/OrvaneBrowser.exe"))

# DLLs of Windows 10 and 11 themselves, lower case. msvcrt.dll is Windows' own C runtime,
# not a Visual C++ redistributable one; the api-ms-win-crt sets are Windows 10's UCRT.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ncrypt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll",
    "shlwapi.dll", "ucrtbase.dll", "user32.dll", "uxtheme.dll", "version.dll", "winhttp.dll",
    "ws2_32.dll",
}


def is_windows_dll(name):
    return name in WINDOWS_DLLS or name.startswith("api-ms-win-crt-")


def test_the_exe_imports_only_windows_own_dlls():
    image = pefile.PE(str(EXE))
    try:
        entries = [*getattr(image, "DIRECTORY_ENTRY_IMPORT", []),
                   *getattr(image, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
        names = sorted(e.dll.decode().lower() for e in entries)
    finally:
        image.close()
    assert "kernel32.dll" in names
    assert [n for n in names if not is_windows_dll(n)] == []
