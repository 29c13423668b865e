"""How the setup tests read a prefix's registry: a key that is not there is one answer, a
registry that could not be read is none, and must fail the check that asked."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from orvane_wine.prefix import end_prefix, make_prefix, wine_env  # noqa: E402
from orvane_wine.setup_wizard import RegistryUnreadable, SetupSession  # noqa: E402

KEY = r"HKCU\Software\OrvaneBrowserHarness"


def session_in(work, prefix=None):
    session = SetupSession(work, driver_exe=None, prefix=prefix)
    session.env = wine_env(session.prefix)
    return session


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    session = session_in(tmp_path_factory.mktemp("registry"))
    make_prefix(session.prefix, session.env)
    try:
        assert session.reg("add", KEY, "/v", "Name", "/d", "two words", "/f") == 0
        assert session.reg("add", KEY, "/v", "Size", "/t", "REG_DWORD", "/d", "42", "/f") == 0
        yield session
    finally:
        end_prefix(session.env)


@pytest.mark.parametrize("key, values", [
    (KEY, {"Name": "two words", "Size": 42}),
    (KEY + r"\Gone", None),
], ids=["there", "not there"])
def test_a_key_reads_as_its_values_or_as_not_there(session, key, values):
    assert session.reg_values(key) == values


def test_a_key_reg_cannot_read_fails_the_check(session):
    # reg ends with 1 here too, as for a key that is not there.
    with pytest.raises(RegistryUnreadable, match="Invalid system key"):
        session.reg_values(r"HKXX\Software")


def test_a_prefix_that_is_not_there_fails_the_check_that_an_entry_is_gone(tmp_path):
    gone = tmp_path / "gone"
    with pytest.raises(RegistryUnreadable, match="no prefix"):
        assert session_in(tmp_path, gone).reg_values(KEY) is None
    assert not gone.exists()
