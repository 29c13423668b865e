"""Wine prefixes of our own: made by make-prefix beside this file, run quietly, and ended
with `wineserver -k` for that prefix only."""
import ctypes
import getpass
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
MAKE_PREFIX = HERE / "make-prefix"
MAKE_CERTS = HERE.parent / "account_service" / "make_certs.py"


# Linux's personality flag that places a program's mappings at the same addresses on every
# run; a program keeps it across exec and hands it to the programs it starts.
ADDR_NO_RANDOMIZE = 0x0040000


def fixed_address_space():
    """Starts this process's programs, and theirs, with their addresses not randomised. Wine
    maps the data it shares with Windows programs at a fixed address, and where a randomised
    layout has put something there it ends the program with code 1 ("failed to map the shared
    user data", which WINEDEBUG=-all keeps quiet): about one start in twelve thousand here,
    and a run of the tests starts thousands. setarch -R does the same for a shell command."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality")


def wine_env(prefix, display=None):
    """The environment of Wine programs in one of our prefixes: quiet, with no Mono or Gecko
    prompts, and on the given X display."""
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if display:
        env.update(DISPLAY=display, LC_ALL="C.UTF-8")
        env.pop("WAYLAND_DISPLAY", None)
    return env


def make_certs(folder):
    """The test CA and the service's certificates in folder; kept where they already are."""
    subprocess.run([sys.executable, str(MAKE_CERTS), str(folder)], check=True,
                   stdout=subprocess.DEVNULL)


def make_prefix(prefix, env, ca_der="", trust_ca_exe="", recorder=""):
    """A new prefix (see make-prefix): with ca_der and trust_ca_exe, that CA trusted in it;
    with recorder, addresses handed to the shell go to that script."""
    subprocess.run([str(MAKE_PREFIX), str(prefix), str(ca_der), str(trust_ca_exe), str(recorder)],
                   env=env, check=True, timeout=300)


def end_prefix(env, timeout=60):
    """Ends every process of the prefix that env names."""
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout)


def remove_prefix(prefix):
    """Ends the processes of one of our prefixes and deletes it, so that the next program
    starts in a new prefix, as a new Windows user's first start would."""
    prefix = Path(prefix)
    if prefix.exists():
        end_prefix(wine_env(prefix))
        shutil.rmtree(prefix)


def winpath(path):
    """The Windows name of a host path (Wine maps / to Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def prefix_user(prefix):
    """The profile folder of the prefix's one user."""
    return Path(prefix) / "drive_c" / "users" / getpass.getuser()


def token_path(prefix):
    """Where the program keeps its saved sign-in in that prefix."""
    return prefix_user(prefix) / "AppData" / "Roaming" / "OrvaneBrowser" / "token.txt"


def url_recorder(work, log_path):
    """A script for Wine's shell to run in place of the host's browser: it writes each address
    it is handed to log_path, a line each."""
    recorder = Path(work) / "record-url"
    recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log_path}"\n')
    recorder.chmod(0o755)
    return recorder
