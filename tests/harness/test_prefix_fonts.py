"""The fonts of the prefixes the tools make. Wine draws the title bars' buttons with Marlett;
a prefix that lacks it shows the letters that stand for their glyphs ("0 1 r") instead."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from orvane_wine import Desktop, make_prefix  # noqa: E402

DRIVER = Path(os.environ["ORVANE_WIN_BUILD"]) / "tools" / "driver" / "driver.exe"


@pytest.fixture(params=["made from nothing", "copied from the template"])
def desktop(request, tmp_path):
    desktop = Desktop(tmp_path, DRIVER)
    desktop.start_display()
    env = dict(desktop.env)
    if request.param == "made from nothing":
        env.pop("ORVANE_WINE_TEMPLATE", None)
    else:
        assert Path(env["ORVANE_WINE_TEMPLATE"], "system.reg").exists()
    try:
        make_prefix(desktop.prefix, env)
        yield desktop
    finally:
        desktop.stop()


def test_a_new_prefix_has_marlett_for_the_title_bars(desktop):
    assert desktop.driver("face", "Marlett") == "Marlett"
    # A face the prefix does not have comes back as another: the check can tell the two apart.
    assert desktop.driver("face", "No Such Face") != "No Such Face"
