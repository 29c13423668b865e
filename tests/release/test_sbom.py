"""The bill of materials of a signed release, OrvaneBrowser-<version>.spdx.json beside
build-info.txt: it validates against the published SPDX 2.3 schema, names what the exe links
and what the package and the setup carry with the versions this machine's build used, gives
the same bytes from every build, and scripts/verify-release's check of it refuses each file
that is not what it says."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import jsonschema
import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from orvane_wine import WindowsBuild  # noqa: E402
from release_check import sbom  # noqa: E402

BUILD = Path(os.environ.get("ORVANE_WIN_BUILD", "."))
SCHEMA = Path(__file__).resolve().parent / "spdx-schema/spdx-schema.json"
SCHEMA_SHA256 = "ed9c4def98a8117d5d9ccb152cf05b5d6ba2a0958cac5f1d700a6de343968f5b"
NAME = "OrvaneBrowser-2.0.0.spdx.json"
SETUP, BASE = WindowsBuild(BUILD).package_names()
ZIP = BASE + ".zip"
PASSWORD = "throwaway-sbom-password"


def signed_package(out, tz="UTC", attach=None):
    """Packages the Windows tree into out, signed with the throwaway key in out's parent, or
    with the signatures of the release in attach, as scripts/verify-release rebuilds one;
    returns its signed/ folder."""
    key = out.parent / "cert.pfx"
    if not key.exists():
        for command in [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=Throwaway SBOM Signer", "-addext", "extendedKeyUsage=codeSigning",
             "-keyout", out.parent / "key.pem", "-out", out.parent / "cert.pem"],
            ["openssl", "pkcs12", "-export", "-inkey", out.parent / "key.pem",
             "-in", out.parent / "cert.pem", "-out", key, "-passout", "env:PASSWORD"],
        ]:
            subprocess.run(command, env={**os.environ, "PASSWORD": PASSWORD}, check=True,
                           capture_output=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_SIGN_")}
    if attach:
        env["ORVANE_SIGN_ATTACH"] = str(attach)
    subprocess.run(["cpack", "-G", "ZIP", "-B", str(out), "--config",
                    str(BUILD / "CPackConfig.cmake")], cwd=BUILD, check=True,
                   capture_output=True, env={**env, "TZ": tz, "ORVANE_SIGN_PFX": str(key),
                                             "ORVANE_SIGN_PASSWORD": PASSWORD})
    return out / "signed"


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    return signed_package(tmp_path_factory.mktemp("sbom") / "out")


@pytest.fixture
def document(release):
    return json.loads((release / NAME).read_text(encoding="utf-8"))


def dpkg_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


def linked_packages():
    """The Debian packages owning the files the exe's link took members from, read from the
    linker's map here, apart from the package step's reading of it."""
    text = (BUILD / "app/OrvaneBrowser.map").read_text(errors="replace")
    members = text.split("Archive member included", 1)[1].split("Discarded input sections")[0]
    paths = set(re.findall(r"^(/[^()\n]+\.a)\(", members, re.M))
    paths |= set(re.findall(r"^LOAD (/\S+\.o)$", text, re.M))
    owners = set()
    for path in paths:
        said = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], check=True,
                              capture_output=True, text=True).stdout
        owners.add(said.split(":")[0].split(",")[0])
    return owners


def test_the_copied_schema_is_the_pinned_one():
    assert hashlib.sha256(SCHEMA.read_bytes()).hexdigest() == SCHEMA_SHA256


def test_the_bill_validates_against_the_spdx_2_3_schema(document):
    schema = json.loads(SCHEMA.read_text(encoding="utf-8"))
    errors = [f"{list(e.absolute_path)}: {e.message}"
              for e in jsonschema.Draft201909Validator(schema).iter_errors(document)]
    assert errors == []
    ids = [e["SPDXID"] for e in document["packages"] + document["files"]]
    assert len(ids) == len(set(ids))
    assert all(re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i) for i in ids)
    assert {r[k] for r in document["relationships"] for k in ("spdxElementId",
            "relatedSpdxElement")} <= set(ids) | {"SPDXRef-DOCUMENT"}


def test_the_bill_names_what_the_exe_links_and_the_package_carries_at_the_built_versions(
        document):
    versions = {p["name"]: p.get("versionInfo") for p in document["packages"]}
    for package in linked_packages():
        assert versions.get(package) == dpkg_version(package), package
    assert versions["winpthreads"] == dpkg_version("mingw-w64-x86-64-dev")
    sdk = Path(json.loads((BUILD / "webview2-sdk.json").read_text())["package"])
    [nupkg] = sdk.glob("*.nupkg")
    [loader] = [p for p in document["packages"] if p["name"] == "Microsoft.Web.WebView2"]
    assert loader["versionInfo"] in nupkg.name
    assert loader["checksums"] == [{"algorithm": "SHA512",
                                    "checksumValue": hashlib.sha512(nupkg.read_bytes()).hexdigest()}]
    nsis = [p for p in document["packages"] if p["name"].startswith("NSIS ")]
    assert {p["versionInfo"] for p in nsis} == {dpkg_version("nsis")}
    assert any(p["name"].startswith("NSIS stub ") for p in nsis)
    assert "NSIS plug-in System.dll" in {p["name"] for p in nsis}


def test_the_bills_plug_ins_are_those_the_setup_carries(document, release, tmp_path):
    """As 7-Zip unpacks the setup: MUI2's pages call nsDialogs inside NSIS's own headers."""
    subprocess.run(["7zz", "x", "-y", f"-o{tmp_path}", release / SETUP], check=True,
                   capture_output=True)
    carried = sorted(p.name for p in (tmp_path / "$PLUGINSDIR").glob("*.dll"))
    named = sorted(p["name"].removeprefix("NSIS plug-in ") for p in document["packages"]
                   if p["name"].startswith("NSIS plug-in "))
    assert named == carried and "nsDialogs.dll" in carried


def test_every_hash_in_the_bill_is_its_files(release, tmp_path):
    assert sbom.check(release) == {}
    # A file of the folder that is not there is the comparison's to name.
    folder = tmp_path / "published"
    shutil.copytree(release, folder)
    (folder / SETUP).unlink()
    (folder / ZIP).unlink()
    assert sbom.check(folder) == {}


def test_a_rebuild_with_the_releases_signatures_writes_the_same_bill(release, tmp_path):
    """Another folder and time zone, as verify-release's rebuild has them (a second signing
    would give other signatures, and so other hashes)."""
    again = signed_package(tmp_path / "another out", tz="Asia/Kathmandu", attach=release)
    assert (again / NAME).read_bytes() == (release / NAME).read_bytes()


def change_a_byte(path):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 1
    path.write_bytes(bytes(data))


def replace_zip_member(path, member, data):
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w") as z:
        for info, old in entries:
            if not info.filename.endswith(member):
                z.writestr(info, old)
            elif data is not None:
                z.writestr(info, data)


def edit_document(folder, change):
    path = folder / NAME
    document = json.loads(path.read_text(encoding="utf-8"))
    change(document)
    path.write_text(json.dumps(document), encoding="utf-8")


def set_exe_hash(document):
    [entry] = [f for f in document["files"] if f["fileName"] == "./OrvaneBrowser.exe"]
    entry["checksums"] = [{"algorithm": "SHA256", "checksumValue": "0" * 64}]


# What a mirror or a careless release does to a folder, and the name the check refuses.
CHANGES = {
    "a changed setup": (lambda f: change_a_byte(f / SETUP), SETUP),
    "a changed file inside the zip": (
        lambda f: replace_zip_member(f / ZIP, "README.txt", b"another note"),
        f"{BASE}/README.txt"),
    "the zip's changes taken into its own hash": (
        lambda f: (replace_zip_member(f / ZIP, "THIRD-PARTY-NOTICES.txt", b""),
                   edit_document(f, lambda d: [e.update(checksums=[
                       {"algorithm": "SHA256",
                        "checksumValue": hashlib.sha256((f / ZIP).read_bytes()).hexdigest()}])
                       for e in d["files"] if e["fileName"] == f"./{ZIP}"])),
        f"{BASE}/THIRD-PARTY-NOTICES.txt"),
    "an exe the bill does not name": (
        lambda f: shutil.copy(f / "OrvaneBrowser.exe", f / "Helper.exe"), "Helper.exe"),
    "a member of the zip removed": (
        lambda f: replace_zip_member(f / ZIP, "README.txt", None),
        f"{BASE}/README.txt"),
    "another hash for the exe": (lambda f: edit_document(f, set_exe_hash), "OrvaneBrowser.exe"),
    "no bill": (lambda f: (f / NAME).unlink(), "*.spdx.json"),
    "two bills": (lambda f: shutil.copy(f / NAME, f / "Other.spdx.json"), "*.spdx.json"),
    "not JSON": (lambda f: (f / NAME).write_text("{"), NAME),
    "another SPDX version": (lambda f: edit_document(f, lambda d: d.update(spdxVersion="SPDX-2.2")),
                             NAME),
    "a file named twice": (lambda f: edit_document(f, lambda d: d["files"].append(d["files"][0])),
                           NAME),
}


@pytest.mark.parametrize("change", CHANGES)
def test_the_check_refuses_each_file_that_is_not_what_the_bill_says(release, tmp_path, change):
    folder = tmp_path / "published"
    shutil.copytree(release, folder)
    plant, refused = CHANGES[change]
    plant(folder)
    wrong = sbom.check(folder)
    assert refused in wrong, wrong
