"""The release's bill of materials, <name>.spdx.json beside build-info.txt, checked against the
files: every file it names that is there, in the folder or in the zip, has its SHA-256 (and
its SHA-1, where given), and every member of a zip it names is there; every exe and zip of
the folder, and every member of the zip, is named. A file of the folder that it names and
that is not there, the zip or the exe, is left to the comparison with the rebuild, which
names it MISSING."""
import hashlib
import json
import re
import zipfile
from pathlib import Path

SUFFIX = ".spdx.json"
CHUNK = 1 << 20
HEX = {"SHA1": re.compile(r"[0-9a-f]{40}\Z"), "SHA256": re.compile(r"[0-9a-f]{64}\Z")}


def _hashes(stream):
    sums = {"SHA1": hashlib.sha1(), "SHA256": hashlib.sha256()}
    while block := stream.read(CHUNK):
        for h in sums.values():
            h.update(block)
    return {name: h.hexdigest() for name, h in sums.items()}


def _published(folder):
    """{name: hashes} of the exes and zips at the top of folder, and of each zip's members by
    their names in it, as the document names them."""
    found = {}
    for path in sorted(folder.iterdir()):
        if not path.is_file() or path.suffix not in (".exe", ".zip"):
            continue
        with path.open("rb") as stream:
            found[path.name] = _hashes(stream)
        if path.suffix == ".zip":
            with zipfile.ZipFile(path) as archive:
                for member in archive.infolist():
                    if not member.is_dir():
                        with archive.open(member) as stream:
                            found[member.filename] = _hashes(stream)
    return found


def _listed(document):
    """{name: {algorithm: value}} of the document's files; ValueError when it is no SPDX 2.3
    document or names a file twice."""
    if not isinstance(document, dict) or document.get("spdxVersion") != "SPDX-2.3":
        raise ValueError("not an SPDX 2.3 document")
    listed = {}
    for entry in document.get("files", []):
        name = entry.get("fileName", "") if isinstance(entry, dict) else ""
        if not isinstance(name, str) or not name.startswith("./") or name[2:] in listed:
            raise ValueError(f"a file entry without a ./ name of its own: {name!r}")
        sums = {c.get("algorithm"): c.get("checksumValue") for c in entry.get("checksums", [])
                if isinstance(c, dict)}
        if not HEX["SHA256"].match(str(sums.get("SHA256"))):
            raise ValueError(f"{name} has no SHA-256")
        listed[name[2:]] = {a: v for a, v in sums.items() if a in HEX}
    return listed


def check(folder):
    """{name: what is wrong} for the bill of materials of the release in folder and the files
    it names: empty when every hash it gives is the file's."""
    folder = Path(folder)
    documents = sorted(p.name for p in folder.iterdir() if p.name.endswith(SUFFIX))
    if len(documents) != 1:
        return {f"*{SUFFIX}": f"MISSING: no one bill of materials in the folder ({len(documents)})"}
    [name] = documents
    try:
        listed = _listed(json.loads((folder / name).read_text(encoding="utf-8")))
    except (ValueError, UnicodeDecodeError) as error:
        return {name: f"not a bill of materials this package writes ({error})"}
    published = _published(folder)
    wrong = {}
    for file, sums in sorted(listed.items()):
        # A file that is not there, or a member of a zip that is not (the zip Z.zip holds
        # Z/...), is the comparison's with the rebuild, which names it MISSING.
        if not (folder / file.split("/")[0]).exists() and \
                not (folder / f"{file.split('/')[0]}.zip").exists():
            continue
        if file not in published:
            wrong[file] = f"named in {name}, and not in the folder or its zip"
            continue
        differ = [a for a, v in sums.items() if published[file][a] != v]
        if differ:
            wrong[file] = f"its {' and '.join(differ)} {'is' if len(differ) == 1 else 'are'} " \
                          f"not what {name} gives"
    for file in sorted(set(published) - set(listed)):
        wrong[file] = f"not in {name}"
    return wrong
