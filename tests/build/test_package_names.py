"""The package's file names: a tree built for another service than the shipped one names that
service in them, so that a test or development package cannot pass for the release."""
import os
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ["ORVANE_WIN_BUILD"])

CASES = [
    ("the shipped service", "account.orvanebrowser.com", "443", "OrvaneBrowser-2.0.0"),
    ("the test service", "localhost", "47443", "OrvaneBrowser-2.0.0-localhost-47443"),
    ("the shipped host on another port", "account.orvanebrowser.com", "8443",
     "OrvaneBrowser-2.0.0-account.orvanebrowser.com-8443"),
    ("another host on the shipped port", "staging.orvanebrowser.com", "443",
     "OrvaneBrowser-2.0.0-staging.orvanebrowser.com-443"),
    ("an address no file name can hold", "[::1]", "443", "OrvaneBrowser-2.0.0-___1_-443"),
]


@pytest.mark.parametrize("host, port, base", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_package_for_another_service_names_it(tmp_path, host, port, base):
    script = tmp_path / "names.cmake"
    script.write_text(f"""include("{ROOT}/cmake/package-names.cmake")
orvane_package_base(2.0.0 "{host}" "{port}" base)
message("${{base}}")
""")
    done = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    assert (done.returncode, done.stderr.strip()) == (0, base)


def test_the_test_trees_package_names_its_service():
    cache = (BUILD / "CMakeCache.txt").read_text()
    host, port = (re.search(rf"^ORVANE_SERVICE_{name}:STRING=(.*)$", cache, re.M).group(1)
                  for name in ("HOST", "PORT"))
    config = (BUILD / "CPackConfig.cmake").read_text()
    for name, end in [("CPACK_PACKAGE_FILE_NAME", "-win64"),
                      ("CPACK_ORVANE_SETUP_FILE_NAME", "-setup.exe")]:
        assert f'set({name} "OrvaneBrowser-2.0.0-{host}-{port}{end}")' in config
