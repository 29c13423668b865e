"""Desktops and sessions: OrvaneBrowser of one Windows build tree under Wine on an Xvfb display
of our own, driven from a second process the way a user would drive it.

A desktop is a Wine prefix of our own with the driver in it, on a display; a session adds the
program and the local account service in scripted mode, in a new prefix with the test CA
trusted in its Root store only, unmanaged windows and a recorder in place of the host's
browser. Everything they start is stopped again, and `wineserver -k` is run for their own
prefix only."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

from .driver import LOGIN_CLASS, MAIN_CLASS, Driver, wait_for
from .prefix import (end_prefix, make_certs, make_prefix, prefix_user, token_path, url_recorder,
                     wine_env, winpath)
from .xvfb import Xvfb

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "account_service"))
from control import start_service  # noqa: E402


class WindowsBuild:
    """The programs of a Windows build tree that a session runs."""

    def __init__(self, path):
        self.path = Path(path)
        self.exe = self.path / "app" / "OrvaneBrowser.exe"
        self.driver = self.path / "tools" / "driver" / "driver.exe"
        self.trust_ca = self.path / "tools" / "trust_ca" / "trust_ca.exe"

    def package_names(self):
        """The setup's name and the zip's without ".zip", as the tree's package step writes
        them: a tree for another service than the shipped one names it in them."""
        config = (self.path / "CPackConfig.cmake").read_text()
        return tuple(re.search(rf'^set\({name} "([^"]*)"\)$', config, re.M).group(1)
                     for name in ("CPACK_ORVANE_SETUP_FILE_NAME", "CPACK_PACKAGE_FILE_NAME"))


# Wine's own processes, which run as long as the prefix's server does.
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
                 "explorer.exe", "conhost.exe"}


class Desktop:
    """A Wine prefix (by default work/prefix) with the driver in it; start_display() puts its
    programs on an Xvfb display of its own. Addresses handed to the shell are recorded in
    shell_log_path where the prefix was made with url_recorder(work, shell_log_path)."""

    def __init__(self, work, driver_exe, prefix=None):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.prefix = Path(prefix) if prefix else self.work / "prefix"
        self.shell_log_path = self.work / "shell-opened.txt"
        self.env = self.xvfb = None
        self.driver = Driver(self, driver_exe)
        self.keeper = self.keeper_pid = None
        self.keeper_wanted = False

    winpath = staticmethod(winpath)

    def start_display(self):
        self.xvfb = Xvfb(self.work / "xvfb.log")
        self.env = wine_env(self.prefix, self.xvfb.display)

    def stop(self):
        if self.env:
            end_prefix(self.env)
        if self.keeper:
            self.keeper.wait(60)
        if self.xvfb:
            self.xvfb.stop()

    def keep_warm(self):
        """Keeps the prefix's server and Wine's own services running between programs, with
        an idle driver as their last program: a program then starts in a tenth of the time,
        and settle() no longer waits for the server to end. settle(save=True) ends the idle
        driver when the registry files must be read; the next program starts it again."""
        self.keeper_wanted = True
        self._start_keeper()

    def _start_keeper(self):
        if self.keeper and self.keeper.poll() is None:
            return
        pid_file = self.work / "keeper.pid"
        pid_file.unlink(missing_ok=True)
        self.keeper = self._popen([self.driver.exe, "idle", self.winpath(pid_file)],
                                  "keeper.log", None, None)
        self.keeper_pid = int(wait_for(lambda: pid_file.exists() and pid_file.read_text(),
                                       60, 0.05, "the idle driver"))

    def _stop_keeper(self):
        if self.keeper and self.keeper.poll() is None:
            self.keeper.kill()
            self.keeper.wait()

    def end_programs(self):
        """Ends every program of the prefix, Wine's own services and the idle driver too; the
        next program starts them again."""
        self._stop_keeper()
        end_prefix(self.env)

    def programs(self):
        """The prefix's running programs, but Wine's own services and the idle driver."""
        return [p for p in self.driver("processes") if p["exe"].lower() not in WINE_SERVICES
                and p["pid"] != self.keeper_pid]

    def start_wine(self, *args, log_name="wine.log", extra_env=None, cwd=None):
        """Starts a Windows program in the prefix, its output going to work/log_name."""
        if self.keeper_wanted:
            self._start_keeper()
        return self._popen(args, log_name, extra_env, cwd)

    def _popen(self, args, log_name, extra_env, cwd):
        with open(self.work / log_name, "ab") as log:
            return subprocess.Popen(["wine", *map(str, args)],
                                    env=dict(self.env, **(extra_env or {})), stdout=log,
                                    stderr=log, stdin=subprocess.DEVNULL, cwd=cwd or self.work)

    def wine(self, *args, timeout=120):
        """Runs a program and waits for it and for everything it started in the prefix (an
        uninstaller runs on from a copy of itself)."""
        code = self.start_wine(*args).wait(timeout)
        self.settle(timeout)
        return code

    def settle(self, timeout=120, save=False):
        """Waits until the prefix's programs have ended; with save, or where the prefix is
        not kept warm, until its server has ended too and so saved the registry files."""
        if self.keeper and self.keeper.poll() is None and not save:
            wait_for(lambda: not self.programs(), timeout, 0.1, "the prefix's programs to end")
            return
        self._stop_keeper()
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout)

    @property
    def user(self):
        return prefix_user(self.prefix)

    @property
    def token_path(self):
        return token_path(self.prefix)

    def shell_opened(self):
        if not self.shell_log_path.exists():
            return []
        return self.shell_log_path.read_text().splitlines()


class Session(Desktop):
    """The program of a build tree on a desktop of its own, with the local account service in
    scripted mode on service_port (`service` is its control client)."""

    def __init__(self, work, build, service_port):
        self.build = WindowsBuild(build)
        super().__init__(work, self.build.driver)
        self.service_port = service_port
        self.service = self.service_proc = None
        self.apps = []

    def start(self):
        self.start_display()
        self.certs = self.work / "certs"
        make_certs(self.certs)
        recorder = url_recorder(self.work, self.shell_log_path)
        if self.prefix.exists():
            shutil.rmtree(self.prefix)
        make_prefix(self.prefix, self.env, self.certs / "ca.der", self.build.trust_ca, recorder)
        # Control port 0: the service takes a free one and says which.
        self.service_proc = start_service(self.service_port, str(self.certs), 0,
                                          str(self.work / "service.log"))
        self.service = self.service_proc.control
        return self

    def stop(self):
        for app in self.apps:
            app.kill()
        super().stop()
        if self.service_proc:
            self.service_proc.stop()

    def reset(self):
        """As after start: no program running, no token file, the service's queues and
        request log empty, nothing handed to the shell yet."""
        for app in self.apps:
            app.kill()
        self.apps.clear()
        # A program started through the driver outlives the driver's kill: end whatever
        # still owns one of the program's windows.
        self.driver("terminate", MAIN_CLASS, LOGIN_CLASS, "#32770")
        self.service.reset()
        self.shell_log_path.unlink(missing_ok=True)
        self.token_path.unlink(missing_ok=True)

    @property
    def appdata(self):
        return self.user / "AppData" / "Roaming"

    def write_token(self, data):
        """A token file in the clear, as a user might have written it."""
        self.token_path.parent.mkdir(parents=True, exist_ok=True)
        self.token_path.write_bytes(data if isinstance(data, bytes) else data.encode())

    def save_protected_token(self, token):
        """A token file as the program writes it: protected for this prefix's user."""
        assert self.driver.save_protected(token, self.token_path) is True

    def read_token(self):
        """The token as the program would load it, through the data protection."""
        out = self.work / "unprotected.bin"
        out.unlink(missing_ok=True)
        if self.driver("unprotect", self.winpath(self.token_path), self.winpath(out)) is not True:
            return None
        return out.read_bytes()

    def launch(self, *args, exe=None, show=None, extra_env=None, cwd=None):
        """Starts the program (by default the build's exe); with show, through the driver,
        which starts it with that show command and writes its exit code."""
        exe = exe or self.build.exe
        exit_file = None
        if show is None:
            cmd = [exe, *args]
        else:
            exit_file = self.work / "exit-code.txt"
            exit_file.unlink(missing_ok=True)
            line = subprocess.list2cmdline([self.winpath(exe), *args])
            cmd = [self.build.driver, "run", show, self.winpath(exit_file), line]
        proc = self.start_wine(*cmd, log_name="app.log", extra_env=extra_env, cwd=cwd)
        app = App(self, proc, exit_file)
        self.apps.append(app)
        return app

    def wait_shell_opened(self, count, timeout=15):
        return wait_for(lambda: len(self.shell_opened()) >= count and self.shell_opened(),
                        timeout, 0.2, f"{count} address(es) handed to the shell")

    def click_at(self, window, x, y, double=False):
        """A real mouse click on the Xvfb display, at client point (x, y) of a window."""
        ox, oy = self.driver("info", window["hwnd"])["origin"]
        args = ["xdotool", "mousemove", "--sync", str(ox + x), str(oy + y), "click"]
        if double:
            args += ["--repeat", "2", "--delay", "80"]
        subprocess.run(args + ["1"], env=self.env, check=True, timeout=30)

    def screenshot(self, name):
        return self.xvfb.screenshot(self.work / f"{name}.png")

    def client_pixels(self, window, points):
        """The colours on screen at client points (x, y) of a window, as (r, g, b)."""
        ox, oy = self.driver("info", window["hwnd"])["origin"]
        return self.xvfb.pixels(self.work / "pixels.ppm", [(ox + x, oy + y) for x, y in points])


class App:
    """One run of the program. Its exit code comes from wine, which passes it on."""

    def __init__(self, session, proc, exit_file=None):
        self.session, self.proc, self.exit_file = session, proc, exit_file

    def main_window(self, timeout=20):
        return self._window(MAIN_CLASS, timeout)

    def login_window(self, timeout=20):
        return self._window(LOGIN_CLASS, timeout)

    def _window(self, cls, timeout):
        def seen():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended (code {self.proc.returncode}) "
                                     f"before {cls} showed")
            return self.session.driver.visible(cls)
        return wait_for(seen, timeout, 0.2, f"window {cls}")

    def wait_exit(self, timeout=20):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout}s")
        if self.exit_file is not None:
            return int(self.exit_file.read_text())
        return self.proc.returncode

    def running(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
