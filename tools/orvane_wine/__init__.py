"""OrvaneBrowser under Wine on Linux, as the tests, the run command and the
start-up benchmark run it:

- prefix: Wine prefixes of our own, made by make-prefix (the test CA trusted in them only,
  unmanaged windows, shell addresses recorded, Windows 10), and the test certificates;
- xvfb: a display of our own, its screenshots and pixels;
- driver: the client of tools/driver, which finds, reads and works windows from a second
  Windows process;
- session: a Desktop (a prefix with the driver in it, on a display) and a Session, which
  adds the program of one build tree and the local account service in scripted mode;
- setup_wizard: a Windows setup on a desktop of its own, clicked through page by page.

The shell scripts beside these are for CMake and CTest too: make-prefix; run-exe, CTest's
emulator for Windows test programs; with-xvfb, a command with a display of its own.
Put tools/ on sys.path and import orvane_wine.
"""
from .driver import LOGIN_CLASS, MAIN_CLASS, Driver, wait_for
from .prefix import (end_prefix, fixed_address_space, make_certs, make_prefix, prefix_user,
                     remove_prefix, token_path, url_recorder, wine_env, winpath)
from .session import App, Desktop, Session, WindowsBuild
from .xvfb import Xvfb

# Every Wine program the package starts, and the programs those start, have the addresses of
# every run (see fixed_address_space).
fixed_address_space()
