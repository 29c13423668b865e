"""An Xvfb display of our own, and what is on it."""
import os
import subprocess
from pathlib import Path


# Xvfb picks a free display number itself (-displayfd), so that sessions starting at the
# same time never race for one. It listens on an abstract socket only: a socket file in
# /tmp/.X11-unix is shared by every network of the machine, where displays started at once,
# each in a network of its own, take the same number and remove each other's files as they
# start and end. And it does not reset when its last client leaves, as it does between two
# programs once Wine's desktop process has ended a second after the last one: a client that
# connects during the reset is dropped, and Wine ends a program whose thread cannot open the
# display with code 1, without a word where its messages are off.
XVFB_OPTIONS = ["-nolisten", "tcp", "-nolisten", "unix", "-noreset"]


# Once in a full run on a loaded machine, a display ended before it took a number, and its log
# was gone with the test's folder: a start that fails is tried again, up to this many times in
# all, and each failed start's code and words reach the log and the error.
STARTS = 3


class Xvfb:
    def __init__(self, log_path):
        self.log = open(log_path, "wb")
        failures = []
        for _ in range(STARTS):
            number = self.start()
            if number:
                self.display = f":{number}"
                return
            failures.append(f"Xvfb ended with {self.proc.wait()}")
            self.log.write(f"-- {failures[-1]}\n".encode())
            self.log.flush()
        said = Path(log_path).read_text(errors="replace")
        self.log.close()
        raise RuntimeError(f"Xvfb did not start ({'; '.join(failures)}):\n{said}")

    def start(self):
        """Starts Xvfb; gives the display number it took, or "" when it ended first."""
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), *XVFB_OPTIONS, "-screen", "0", "1600x1200x24"],
            pass_fds=[write_end], stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            return f.readline().strip()

    def screenshot(self, path, rect=None):
        """The screen, or its rectangle (x, y, width, height), saved as an image; the file's
        ending names the format."""
        crop = []
        if rect is not None:
            x, y, w, h = rect
            crop = ["-crop", f"{w}x{h}+{max(x, 0)}+{max(y, 0)}", "+repage"]
        subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                        *crop, str(path)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)
        return path

    def pixels(self, ppm_path, points):
        """The colours at screen points (x, y), as (r, g, b), through a screenshot saved at
        ppm_path."""
        data = Path(self.screenshot(ppm_path)).read_bytes()
        # Binary PPM of 8-bit samples: "P6", width, height, maximum, each followed by one
        # white-space byte, then the rows.
        fields, at = [], 0
        while len(fields) < 4:
            end = min(i for i in (data.find(b" ", at), data.find(b"\n", at)) if i >= 0)
            if end > at:
                fields.append(data[at:end])
            at = end + 1
        width = int(fields[1])

        def rgb(x, y):
            i = at + 3 * (y * width + x)
            return tuple(data[i:i + 3])
        return [rgb(x, y) for x, y in points]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
