import os
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "account_service")
sys.path.insert(0, os.path.abspath(TOOLS))

import control  # noqa: E402
import make_certs  # noqa: E402
from helpers import Client  # noqa: E402


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("certs"))
    make_certs.make_certs(path)
    return path


@pytest.fixture(scope="session")
def service(certs, tmp_path_factory):
    log = str(tmp_path_factory.mktemp("log") / "service.log")
    handle = control.start_service(0, certs, 0, log)
    yield handle
    handle.stop()


@pytest.fixture
def ctl(service):
    service.control.reset()
    return service.control


@pytest.fixture
def client(service, certs, ctl):
    return Client(service.port, os.path.join(certs, "ca.pem"))
