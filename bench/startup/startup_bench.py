"""Start-up speed and footprint under Wine: the time from process start to the main window
being visible, with a saved token and the local service serving a feed with ads, beside a
bare Win32 program that only opens a window of the same size. Runs alternate between the
two, after a warm-up of each; medians are quoted."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from orvane_wine import MAIN_CLASS, Session  # noqa: E402

RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "7"))


def startbench(s, *args):
    out = s.work / "startbench.json"
    with open(out, "wb") as f:
        subprocess.run(["wine", str(s.build.path / "bench/startup/startbench.exe"), *args],
                       env=s.env, stdout=f, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       timeout=120)
    return json.loads(out.read_text().strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="a Windows build tree for a local service")
    p.add_argument("--port", type=int, required=True, help="the service port it was built for")
    args = p.parse_args()
    s = Session(tempfile.mkdtemp(prefix="orvane-startup-bench-"), args.build, args.port)
    try:
        s.start()
        s.save_protected_token(s.service.token())
        bare = s.build.path / "bench/startup/bare_window.exe"
        targets = {"bare window": (bare, "OrvaneBareWindow"),
                   "OrvaneBrowser": (s.build.exe, MAIN_CLASS)}
        results = {name: [] for name in targets}
        for run in range(RUNS + 1):
            for name, (path, cls) in targets.items():
                r = startbench(s, "window", s.winpath(path), cls)
                assert r["found"], f"{name} showed no window"
                if run:
                    results[name].append(r)
        requests = [startbench(s, "requests")["requests_ms"] for _ in range(RUNS)]
        feed_seen = any(r["path"] == "/api/ads_feed.php" for r in s.service.requests())
    finally:
        s.stop()
        shutil.rmtree(s.work, ignore_errors=True)

    med = {n: statistics.median(r["visible_ms"] for r in rs) for n, rs in results.items()}
    peak = {n: statistics.median(r["peak_working_set"] for r in rs) for n, rs in results.items()}
    size = {n: Path(p).stat().st_size for n, (p, _) in targets.items()}
    req = statistics.median(requests)
    print(f"Start-up under Wine: median of {RUNS} alternating runs after a warm-up of each")
    print(f"{'program':<16}{'visible ms':>12}{'min-max ms':>16}{'peak WS MB':>12}{'exe KB':>10}")
    for n, rs in results.items():
        times = [r["visible_ms"] for r in rs]
        print(f"{n:<16}{med[n]:>12.0f}{f'{min(times):.0f}-{max(times):.0f}':>16}"
              f"{peak[n] / 2**20:>12.1f}{size[n] / 1024:>10.0f}")
    ratio = med["OrvaneBrowser"] / med["bare window"]
    goal = 1.3 * med["bare window"] + req
    print(f"ratio OrvaneBrowser / bare window: {ratio:.2f}")
    print(f"the two start-up requests (feed and first impression, cold, in a fresh process): {req:.0f} ms")
    print(f"goal 1.3 x bare + requests = {goal:.0f} ms: "
          f"{'met' if med['OrvaneBrowser'] <= goal else 'NOT met'} ({med['OrvaneBrowser']:.0f} ms)"
          + ("" if feed_seen else "  [warning: no feed request was seen]"))


if __name__ == "__main__":
    main()
