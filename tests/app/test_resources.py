"""The built exe's resources, read from the outside with a PE reader: the icon group with
its seven images, the version block, and nothing else."""
import os
import struct
from pathlib import Path

import pefile
import pytest

EXE = Path(os.environ.get("ORVANE_EXE", Path(__file__).resolve().parents[2] / "build/test/win/app/OrvaneBrowser.exe"))
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def pe():
    image = pefile.PE(str(EXE))
    yield image
    image.close()


def resources(pe):
    """{type: {name: [data bytes per language]}}"""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                entry = lang.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                out.setdefault(rtype.id, {}).setdefault(name.id or str(name.name), []).append(data)
    return out


def test_only_the_icons_and_the_version_block_are_carried(pe):
    res = resources(pe)
    assert set(res) == {RT_ICON, RT_GROUP_ICON, RT_VERSION}  # no manifest, menu, dialog, strings
    assert list(res[RT_GROUP_ICON]) == [1]
    assert list(res[RT_VERSION]) == [1]
    assert len(res[RT_ICON]) == 7


def test_icon_group_1_holds_seven_sizes_of_32_bits_the_largest_as_png(pe):
    res = resources(pe)
    [group] = res[RT_GROUP_ICON][1]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 7)
    sizes = {}
    for i in range(count):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side = w or 256
        assert (w, h, bits) == (side % 256, side % 256, 32)
        [image] = res[RT_ICON][icon_id]
        assert len(image) == size
        sizes[side] = image
    assert sorted(sizes, reverse=True) == [256, 128, 64, 48, 32, 24, 16]
    assert sizes[256].startswith(PNG_MAGIC)
    for side, image in sizes.items():
        if side != 256:
            header_size, width, height, _, bits = struct.unpack_from("<IiiHH", image)
            assert (header_size, width, height, bits) == (40, side, 2 * side, 32)


def test_the_version_block_names_the_program(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (2 << 16, 0)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (2 << 16, 0)
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    assert {k: strings[k] for k in ("FileDescription", "InternalName", "ProductName", "FileVersion",
                                    "ProductVersion", "OriginalFilename")} == {
        "FileDescription": "OrvaneBrowser", "InternalName": "OrvaneBrowser",
        "ProductName": "OrvaneBrowser", "FileVersion": "2.0.0", "ProductVersion": "2.0.0",
        "OriginalFilename": "OrvaneBrowser.exe"}
    assert strings["CompanyName"] and strings["LegalCopyright"].startswith("\u00a9 ")
