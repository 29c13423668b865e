"""The winget manifests beside each setup the package step makes: they validate against the
official 1.12.0 schemas, name the setup beside them by its hash, and say what the setup does,
checked against its script and against what it writes when installed under Wine."""
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import jsonschema
import pytest
import yaml

from setup_harness import BAD_FOLDER, SETUP, cpack, uninstall

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "docs"))
from test_docs import anchors  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SCHEMAS = Path(__file__).resolve().parent / "winget-schemas"
SCHEMA_VERSION = "1.12.0"
SCHEMA_SHA256 = {
    "manifest.version.1.12.0.json":
        "0cdf9c17a0d19221a3612980c95a47d120c4ce532157177aa6af4368a8a78273",
    "manifest.installer.1.12.0.json":
        "47de5aefdea4e7ccbc8ab4e32e8230671300054bd4f688cd7ca8bdebf459f006",
    "manifest.defaultLocale.1.12.0.json":
        "b87eaa2252daf0bc9b2d495a3f7f5547b8b36236bdcc0543cf9f7403bd56707e",
}
SCRIPT = ROOT / "cmake/setup/OrvaneBrowser.nsi"
GENERATOR = ROOT / "cmake/setup/winget-manifest.cmake"
ID = "OrvaneSoftware.OrvaneBrowser"
FILES = {"version": f"{ID}.yaml", "installer": f"{ID}.installer.yaml",
         "defaultLocale": f"{ID}.locale.en-US.yaml"}
PASSWORD = "throwaway-winget-password"
# What winget passes a nullsoft setup when the manifest gives no InstallerSwitches.
NULLSOFT_SWITCHES = {"Silent": "/S", "SilentWithProgress": "/S",
                     "InstallLocation": "/D=<INSTALLPATH>"}
# The fields of an AppsAndFeaturesEntries entry that winget takes from the package's own.
ENTRY_DEFAULTS = {"DisplayName": ("defaultLocale", "PackageName"),
                  "Publisher": ("defaultLocale", "Publisher"),
                  "DisplayVersion": ("installer", "PackageVersion")}


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def load(folder):
    """The manifests of a folder by type, checking that it holds those three files only."""
    assert sorted(p.name for p in folder.iterdir()) == sorted(FILES.values())
    return {kind: yaml.safe_load((folder / name).read_text(encoding="utf-8"))
            for kind, name in FILES.items()}


def schema_errors(manifest):
    schema = json.loads((SCHEMAS / f"manifest.{manifest['ManifestType']}.{SCHEMA_VERSION}.json")
                        .read_text(encoding="utf-8"))
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    return sorted(f"{list(e.absolute_path)}: {e.message}"
                  for e in validator.iter_errors(manifest))


def header_errors(folder):
    """The files of a manifest folder whose first line is not the schema line that the
    community repository's manifests start with."""
    wrong = []
    for kind, name in FILES.items():
        first = (folder / name).read_text(encoding="utf-8").split("\n", 1)[0]
        if first != ("# yaml-language-server: $schema=https://aka.ms/winget-manifest."
                     f"{kind}.{SCHEMA_VERSION}.schema.json"):
            wrong.append(f"{name} starts with {first!r}")
    return wrong


def describes(manifests, setup):
    """What a manifest folder gets wrong about the setup beside it: schema errors, a
    ManifestVersion the community repository refuses, fields that disagree between its
    files, and a hash or address that is not the setup's."""
    wrong = [f"{kind}: {e}" for kind, m in manifests.items() for e in schema_errors(m)]
    wrong += [f"{kind}: ManifestVersion {m.get('ManifestVersion')}" for kind, m in
              manifests.items() if m.get("ManifestVersion") != SCHEMA_VERSION]
    for field in ("PackageIdentifier", "PackageVersion", "ManifestVersion"):
        if len({m.get(field) for m in manifests.values()}) != 1:
            wrong.append(f"{field} differs between the files")
    installer = manifests["installer"]
    # What the community repository's moderators ask to leave out: what winget knows anyway.
    for switch, value in installer.get("InstallerSwitches", {}).items():
        if NULLSOFT_SWITCHES.get(switch) == value:
            wrong.append(f"InstallerSwitches {switch} repeats winget's default for nullsoft")
    for entry in installer.get("AppsAndFeaturesEntries", []):
        for field, (kind, own) in ENTRY_DEFAULTS.items():
            if field in entry and entry[field] == manifests[kind].get(own):
                wrong.append(f"AppsAndFeaturesEntries {field} is the package's own {own}")
    [entry] = installer["Installers"]
    if entry["InstallerSha256"].lower() != sha256(setup):
        wrong.append(f"InstallerSha256 {entry['InstallerSha256']} is not {setup.name}'s")
    if not entry["InstallerUrl"].endswith(f"/v{installer['PackageVersion']}/{setup.name}"):
        wrong.append(f"InstallerUrl {entry['InstallerUrl']} names another setup")
    return wrong


@pytest.fixture(scope="module")
def signed(tmp_path_factory):
    """A package signed with a throwaway PKCS#12 key: its signed/ folder."""
    folder = tmp_path_factory.mktemp("winget-signed")
    for command in [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=Throwaway Winget Signer", "-addext", "extendedKeyUsage=codeSigning",
         "-keyout", folder / "key.pem", "-out", folder / "cert.pem"],
        ["openssl", "pkcs12", "-export", "-inkey", folder / "key.pem",
         "-in", folder / "cert.pem", "-out", folder / "cert.pfx", "-passout", "env:PASSWORD"],
    ]:
        subprocess.run(command, env={**os.environ, "PASSWORD": PASSWORD}, check=True,
                       capture_output=True)
    cpack(folder / "out", ORVANE_SIGN_PFX=str(folder / "cert.pfx"),
          ORVANE_SIGN_PASSWORD=PASSWORD)
    return folder / "out" / "signed"


def test_the_copied_schemas_are_the_pinned_ones():
    assert {p.name: sha256(p) for p in SCHEMAS.glob("*.json")} == SCHEMA_SHA256


@pytest.mark.parametrize("side", ["unsigned", "signed"])
def test_the_manifests_validate_and_name_the_setup_beside_them_by_its_hash(
        package, signed, side):
    folder = package["setup"].parent if side == "unsigned" else signed
    assert describes(load(folder / "winget"), folder / SETUP) == []
    assert header_errors(folder / "winget") == []


def test_a_package_without_a_setup_leaves_no_manifest_of_an_earlier_one(tmp_path):
    earlier = tmp_path / "out" / "winget"
    earlier.mkdir(parents=True)
    (earlier / FILES["installer"]).write_text("an earlier build's manifest")
    cpack(tmp_path / "out", "-D", "CPACK_ORVANE_MAKENSIS=")
    assert not earlier.exists()


def test_the_installer_manifest_says_what_the_setups_script_does(package):
    installer = load(package["setup"].parent / "winget")["installer"]
    script = SCRIPT.read_text(encoding="utf-8")
    defines = dict(re.findall(r'^!define (\w+) "?([^"\n]*?)"?$', script, re.M))
    assert re.search(r"^RequestExecutionLevel user$", script, re.M)
    assert installer["Scope"] == "user"
    assert defines["UNINST_KEY"] == \
        r"Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
    [entry] = installer["AppsAndFeaturesEntries"]
    assert installer["ProductCode"] == entry["ProductCode"] == defines["APP"]
    assert re.search(r'WriteRegStr HKCU "\$\{UNINST_KEY\}" "DisplayName" "\$\{APP\}"', script)
    codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
             for c in installer["ExpectedReturnCodes"]}
    # Each of the script's refusals that winget has a response for, by its code's name there.
    assert codes == {1: "cancelledByUser", **{int(defines[name]): response for name, response in [
        ("EXIT_REFUSED", "custom"), ("EXIT_RUNNING", "packageInUse"),
        ("EXIT_SETUP_RUNNING", "installInProgress"), ("EXIT_UNSUPPORTED", "systemNotSupported"),
        ("EXIT_BAD_FOLDER", "invalidParameter")]}}
    assert sorted(re.findall(r"^!define (EXIT_\w+) ", script, re.M)) == sorted(
        ["EXIT_FAILED", "EXIT_REFUSED", "EXIT_RUNNING", "EXIT_SETUP_RUNNING", "EXIT_UNSUPPORTED",
         "EXIT_BAD_FOLDER"])


def test_the_exit_codes_address_is_the_table_of_the_install_page_at_the_release(package):
    installer = load(package["setup"].parent / "winget")["installer"]
    [url] = {c["ReturnResponseUrl"] for c in installer["ExpectedReturnCodes"]
             if "ReturnResponseUrl" in c}
    match = re.fullmatch(r"https://.+/blob/v(?P<version>[^/]+)/(?P<path>[^#]+)#(?P<anchor>.+)",
                         url)
    assert match and match["version"] == installer["PackageVersion"], url
    page = (ROOT / match["path"]).read_text(encoding="utf-8")
    assert match["anchor"] in set(anchors(page)), url
    headings = list(re.finditer(r"^#+ .*$", page, re.M)) + [None]
    [section] = [page[h.end():after.start() if after else None]
                 for h, after in zip(headings, headings[1:])
                 if list(anchors(h.group())) == [match["anchor"]]]
    assert re.search(r"^\| 3 \| Refused", section, re.M), url


def test_the_setup_installs_as_the_installer_manifest_says_and_refuses_with_its_code(
        wine, package):
    """winget runs the setup with the Silent switch, then InstallLocation with the folder."""
    manifests = load(package["setup"].parent / "winget")
    installer = manifests["installer"]
    switches = {**NULLSOFT_SWITCHES, **installer.get("InstallerSwitches", {})}
    folder = "C:\\WingetPrograms\\OrvaneBrowser"
    location = switches["InstallLocation"].replace("<INSTALLPATH>", folder)
    assert wine.wine(package["setup"], switches["Silent"], location) == 0
    try:
        [entry] = installer["AppsAndFeaturesEntries"]
        key = r"Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + entry["ProductCode"]
        hives = {"user": "HKCU", "machine": "HKLM"}
        values = wine.reg_values(hives[installer["Scope"]] + "\\" + key)
        assert values is not None
        assert [h for s, h in hives.items() if s != installer["Scope"]
                and wine.reg_values(h + "\\" + key) is not None] == []
        # What the entry leaves out, winget takes from the package's own fields.
        assert {name: values[name] for name in ENTRY_DEFAULTS} == {
            name: entry.get(name, manifests[kind][own])
            for name, (kind, own) in ENTRY_DEFAULTS.items()}
        assert values["InstallLocation"] == folder
        # Installed, the setup stays in its folder: another is one of its refusals.
        other = switches["InstallLocation"].replace("<INSTALLPATH>", "C:\\Elsewhere")
        refused = wine.wine(package["setup"], switches["Silent"], other)
        assert refused == BAD_FOLDER
        assert {c["InstallerReturnCode"]: c["ReturnResponse"]
                for c in installer["ExpectedReturnCodes"]}[refused] == "invalidParameter"
    finally:
        uninstall(wine)


def generate(tmp_path, setup_bytes=b"a setup", epoch=None, url="https://example.org/orvane"):
    """Runs the generator alone on a stand-in setup; returns the finished cmake and the
    folder it writes into."""
    setup = tmp_path / SETUP
    setup.write_bytes(setup_bytes)
    script = tmp_path / "generate.cmake"
    script.write_text(f"""set(CPACK_ORVANE_VERSION 2.0.0)
set(CPACK_ORVANE_PUBLISHER "Orvane Software")
set(CPACK_ORVANE_COPYRIGHT "© 2026 Orvane Software. All rights reserved.")
set(CPACK_ORVANE_PUBLISH_URL "{url}")
include("{GENERATOR}")
orvane_winget_manifest("{setup}" "{tmp_path / 'winget'}")
""", encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["TZ"] = "Asia/Kathmandu"  # UTC+05:45: a date of the builder's day would show
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    done = subprocess.run(["cmake", "-P", script], env=env, capture_output=True, text=True)
    return done, tmp_path / "winget"


@pytest.mark.parametrize("epoch, date", [
    ("1600000000", "2020-09-13"),
    ("1600041599", "2020-09-13"),  # 23:59:59 UTC: the date is UTC's, not the builder's
    ("315532800", None),  # what a tree without history gets: no release's date
    (None, None),
])
def test_the_release_date_is_the_commits(tmp_path, epoch, date):
    done, folder = generate(tmp_path, epoch=epoch)
    assert done.returncode == 0, done.stderr
    manifests = load(folder)
    assert manifests["installer"].get("ReleaseDate") == date
    assert describes(manifests, tmp_path / SETUP) == []
    assert header_errors(folder) == []


@pytest.mark.parametrize("url, installer_url", [
    ("https://example.org/orvane",
     "https://example.org/orvane/releases/download/v2.0.0/" + SETUP),
    ("https://example.org/orvane//",
     "https://example.org/orvane/releases/download/v2.0.0/" + SETUP),
    ("http://example.org/orvane", None),
    ("https://example.org/a b", None),
    ("", None),
])
def test_the_publish_url_gives_the_addresses_or_stops_the_package(tmp_path, url, installer_url):
    done, folder = generate(tmp_path, url=url)
    if installer_url is None:
        assert done.returncode != 0 and "ORVANE_PUBLISH_URL must be an https://" in done.stderr
        return
    assert done.returncode == 0, done.stderr
    [entry] = load(folder)["installer"]["Installers"]
    assert entry["InstallerUrl"] == installer_url


def test_two_runs_on_one_setup_write_the_same_bytes(tmp_path):
    runs = []
    for name in ("one", "two"):
        (tmp_path / name).mkdir()
        done, folder = generate(tmp_path / name, epoch="1600000000")
        assert done.returncode == 0, done.stderr
        runs.append({p.name: p.read_bytes() for p in folder.iterdir()})
    assert runs[0] == runs[1]


# Values that a YAML reader would take for a number, a date, a boolean or null, or cut short.
SCALARS = ["2.0.0", "1.28.0", "10.0.0.0", "2.0", "10", "0123", "1e5", "12:30", "2026-12-14",
           "2026-12-14T10:00:00Z", "2026-12-14 10:00:00",
           "yes", "No", "ON", "off", "y", "null", "~", "", " lead", "trail ", "a: b", "ends:",
           "#not a comment", "a #comment", "it's", "'quoted'", '"quoted"', "- item", "[list]",
           "{map}", "&anchor", "*alias", "!tag", "|", ">", "%directive", "@at", "`tick`",
           "© 2026 Orvane Software. All rights reserved.", "Orvane Software",
           "/D=<INSTALLPATH>", "https://example.org/a#b", "0" * 64, "1" * 63 + "E",
           "D3021AE59B88B6DB2F0B19BAF004AA775926E0AE2778229A95BB0EE9ACEDB4A7",
           "Start it; sign in, then: browse."]


def test_every_value_reads_back_as_the_string_written(tmp_path):
    script = tmp_path / "scalars.cmake"
    calls = "".join(f'orvane_yaml_scalar([==[{v}]==] out)\nfile(APPEND "{tmp_path}/out.yaml" '
                    f'"- ${{out}}\\n")\n' for v in SCALARS)
    script.write_text(f'include("{GENERATOR}")\n{calls}', encoding="utf-8")
    done = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert yaml.safe_load((tmp_path / "out.yaml").read_text(encoding="utf-8")) == SCALARS
