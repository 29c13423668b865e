"""The commands the docs give, run as a contributor runs them: every selection of tests that
docs/testing.md shows finds tests, and the one case it picks with PYTEST_ADDOPTS or
GTEST_FILTER is there; scripts/test fails on a selection that finds none; and the trees
scripts/test makes are never the ones the docs' package commands build, so that a package
built after the tests is one for the shipped service."""
import json
import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# A command line of a code block: the scripts, CMake and CTest, after any variables set for it.
COMMAND = re.compile(r"""^    (?:[A-Z_]+=(?:"[^"]*"|'[^']*'|\S+) )*(?:scripts/|cmake |ctest )""")
# The folder of the test trees' CTestTestfile.cmake, which scripts/test names.
TREES = Path(os.environ.get("ORVANE_TEST_TREES", ROOT / "build" / "test"))


def commands(page):
    """The commands of a page's indented code blocks: (environment, program, arguments)."""
    found = []
    for line in (ROOT / page).read_text(encoding="utf-8").splitlines():
        if not COMMAND.match(line):
            continue
        words = shlex.split(line, comments=True)
        env = {}
        while words and "=" in words[0] and not words[0].startswith("-"):
            name, _, value = words.pop(0).partition("=")
            env[name] = value
        if words:
            found.append((env, words[0], words[1:]))
    return found


def selection(program, args):
    """The CTest arguments of a command that choose tests, without those that only show."""
    chosen, words = [], iter(args)
    for word in words:
        if word in ("-R", "-L", "-E", "-LE"):
            chosen += [word, next(words)]
        elif word == "--test-dir":
            next(words)
    return chosen


TESTING = [c for c in commands("docs/testing.md") if c[1] in ("scripts/test", "ctest")]


def selected(args):
    done = subprocess.run(["ctest", "--test-dir", str(TREES), "--show-only=json-v1", *args],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)["tests"]


def collects(test, env):
    """Whether the test's own command, asked only to list its cases with env, lists one."""
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    run_env = dict(os.environ, **dict(v.split("=", 1) for v in properties.get("ENVIRONMENT", [])),
                   **env)
    command = test["command"]
    command += ["--collect-only"] if "pytest" in command else ["--gtest_list_tests"]
    done = subprocess.run(command, cwd=properties.get("WORKING_DIRECTORY"), env=run_env,
                          capture_output=True, text=True, timeout=120)
    if "pytest" in command:
        return done.returncode == 0
    return done.returncode == 0 and any(line.startswith("  ") for line in done.stdout.splitlines())


@pytest.mark.parametrize("env, program, args", TESTING,
                         ids=[shlex.join([*(f"{k}={v}" for k, v in c[0].items()), c[1], *c[2]])
                              for c in TESTING])
def test_each_selection_testing_md_gives_finds_its_tests(env, program, args):
    if not (TREES / "CTestTestfile.cmake").exists():
        pytest.skip(f"no test trees in {TREES}: run by scripts/test")
    tests = selected(selection(program, args))
    assert tests, f"{program} {shlex.join(args)} selects no test"
    if "-k" in env.get("PYTEST_ADDOPTS", "") or "GTEST_FILTER" in env:
        assert all(collects(t, env) for t in tests), f"{env} picks no case of {program} {args}"


def test_testing_md_names_the_trees_scripts_test_builds():
    built = [args[1] for env, program, args in commands("docs/testing.md")
             if program == "cmake" and args[:1] == ["--build"]]
    assert built == ["build/test/win"]
    if TREES == ROOT / "build" / "test":
        assert (ROOT / built[0] / "CMakeCache.txt").exists()


# scripts/test itself, with stand-ins for the builds: its real CTest over trees of one test each.
STUB_CMAKE = """#!/bin/sh
while [ $# -gt 0 ]; do
    if [ "$1" = -B ]; then
        mkdir -p "$2" && echo "$2" >>"$TREES_LOG"
        echo 'add_test(stub.test true)' >"$2/CTestTestfile.cmake"
    fi
    shift
done
"""


@pytest.fixture
def stub_clone(tmp_path):
    (tmp_path / "scripts").mkdir()
    shutil.copy2(ROOT / "scripts" / "test", tmp_path / "scripts" / "test")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for path, text in [(tmp_path / "scripts" / "install-deps", "#!/bin/sh\n"),
                       (bin_dir / "cmake", STUB_CMAKE), (bin_dir / "make", "#!/bin/sh\n")]:
        path.write_text(text)
        path.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", TREES_LOG=str(tmp_path / "trees.txt"))
    return tmp_path, env


@pytest.mark.parametrize("args, passes", [
    (["-R", "stub.test"], True),
    ([], True),
    (["-R", "stub.tets"], False),
    (["-L", "no-such-label"], False),
], ids=["a name that matches", "everything", "a mistyped name", "a label no test has"])
def test_scripts_test_fails_when_its_selection_finds_no_test(stub_clone, args, passes):
    root, env = stub_clone
    done = subprocess.run([str(root / "scripts" / "test"), *args], env=env,
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode == 0) == passes, done.stdout + done.stderr


def test_the_docs_package_commands_never_build_in_a_test_tree(stub_clone):
    root, env = stub_clone
    subprocess.run([str(root / "scripts" / "test")], env=env, check=True, capture_output=True,
                   timeout=120)
    test_trees = [Path(p) for p in (root / "trees.txt").read_text().split()]
    docs_trees = {root / args[args.index(flag) + 1]
                  for page in ("docs/building.md", "docs/releasing.md")
                  for env_, program, args in commands(page) if program == "cmake"
                  for flag in ("-B", "--build") if flag in args}
    assert root / "build/win" in docs_trees
    assert [t for t in test_trees for d in docs_trees if t == d or t in d.parents] == []
