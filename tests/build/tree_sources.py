"""The project's sources as the Windows tree compiles them, read from its compile commands, for
the checks that read them with another compiler."""
import json
import shlex
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def compiled_sources(build, keep_system=False):
    """(source, -D and -I arguments) for each project source the tree in build compiles."""
    for entry in json.loads((build / "compile_commands.json").read_text()):
        source = Path(entry["file"]).resolve()
        if ROOT not in source.parents or build in source.parents:
            continue
        directory = Path(entry["directory"])
        yield source, definitions_and_folders(shlex.split(entry["command"]), directory,
                                              keep_system)


def compiler(build):
    """The compiler of the tree's first compile command."""
    return shlex.split(json.loads((build / "compile_commands.json").read_text())[0]["command"])[0]


def definitions_and_folders(args, directory, keep_system=False):
    """The -D and -I arguments of a command line, response files read, -isystem as -I; with
    keep_system, -isystem and -idirafter as they are."""
    kept = []
    args = iter(args)
    for arg in args:
        if arg.startswith("@"):
            response = shlex.split((directory / arg[1:]).read_text())
            kept += definitions_and_folders(response, directory, keep_system)
        elif keep_system and arg in ("-isystem", "-idirafter"):
            kept += [arg, next(args)]
        elif arg in ("-I", "-isystem"):
            kept.append("-I" + next(args))
        elif arg.startswith(("-D", "-I")):
            kept.append(arg)
    return kept
