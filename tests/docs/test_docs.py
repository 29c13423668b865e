"""The README and the pages in docs/ as a reader follows them: every relative link reaches a
file of the repository, every anchor a heading of its page, and the README's two commands are
the ones CI and a new user run."""
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

FENCE = re.compile(r"^(```|~~~)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def prose_lines(text):
    """The lines outside fenced and indented code blocks, with inline code blanked."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            continue
        yield re.sub(r"`[^`]*`", "", line)


def anchors(text):
    """The anchors GitHub gives a page's headings: lower case, punctuation dropped, spaces to
    hyphens, and -1, -2... on repeats."""
    seen = {}
    for line in prose_lines(text):
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def broken_links(page, root=ROOT):
    """Each link of the page that does not resolve, with the reason."""
    text = page.read_text(encoding="utf-8")
    broken = []
    for line in prose_lines(text):
        for target in LINK.findall(line):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            file = (page.parent / path).resolve() if path else page
            if not file.is_relative_to(root) or not file.exists():
                broken.append(f"{target}: no such file")
            elif anchor and (file.suffix != ".md" or anchor not in
                             set(anchors(file.read_text(encoding="utf-8")))):
                broken.append(f"{target}: no such heading")
    return broken


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_link_resolves(page):
    assert broken_links(page) == []


# The check itself, on a page and a neighbour of its own.
CASES = [
    ("a file and a heading of it", "[x](other.md#a-heading-with-its-parts)", []),
    ("a heading of the page itself", "[x](#the-page)", []),
    ("an outside address", "[x](https://example.com/none)", []),
    ("a link inside code", "`[x](missing.md)`\n\n    [x](missing.md)", []),
    ("a missing file", "[x](missing.md)", ["missing.md: no such file"]),
    ("a missing image", "![x](missing.png)", ["missing.png: no such file"]),
    ("a heading that is not there", "[x](other.md#nothing)", ["other.md#nothing: no such heading"]),
    ("a repeated heading's second anchor", "[x](other.md#twice-1)", []),
    ("a heading only in a code block", "[x](other.md#fenced)", ["other.md#fenced: no such heading"]),
    ("a file outside the repository", "[x](../../../../../etc/hostname)",
     ["../../../../../etc/hostname: no such file"]),
]


@pytest.mark.parametrize("body, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_check_finds_broken_links(tmp_path, body, expected):
    (tmp_path / "other.md").write_text(
        "# Other\n\n## A heading, with its parts!\n\n## Twice\n\n## Twice\n\n```\n# Fenced\n```\n")
    page = tmp_path / "page.md"
    page.write_text(f"# The page\n\n{body}\n")
    assert broken_links(page, tmp_path) == expected


def test_the_readmes_two_commands_are_the_real_ones():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    commands = re.findall(r"^    (scripts/\S+)", readme, re.M)
    assert commands == ["scripts/run", "scripts/test"]
    for command in commands:
        assert (ROOT / command).stat().st_mode & 0o111, f"{command} is not executable"
    ci = (ROOT / ".ci/run").read_text()
    assert re.search(r'^exec "\$\(dirname "\$0"\)/\.\./scripts/test"', ci, re.M), ci
    fresh_clone = (ROOT / "tests/run/test_fresh_clone.py").read_text()
    assert '"scripts/run"' in fresh_clone
