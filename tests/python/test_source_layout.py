"""The include graph keeps the layering: no folder reaches one above it, the
workbook model never reaches into the interpreter, the chart setters or
anything above the model, and no file of src/vm reaches the layers that read
the model (saver, patchers, streaming, diagnosis, binding)."""
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
ABOVE_VM = ("src/save", "src/ooxml_patch", "src/stream", "src/diagnose", "src/lib")
# Lowest first; a folder may include its own floor and those below it.
FLOORS = [("types",), ("src/formula",), ("src/reader",), ("src/vba",), ("src/vm",),
          ("src/save", "src/ooxml_patch"), ("src/stream", "src/diagnose"), ("src/lib",)]


def resolve(root, source, name):
    # As the compiler looks: the including file's folder, then the include paths.
    for base in (source.parent, root, root / "src"):
        path = (base / name).resolve()
        if path.is_file():
            return path.relative_to(root).as_posix()
    return None


def forbidden_includes(root, room, forbidden):
    files = [p for p in (root / room).rglob("*") if p.suffix in (".h", ".cpp")]
    assert files, f"no sources under {room}"
    found = []
    for source in files:
        for kind, name in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = resolve(root, source, name) if kind == '"' else None
            if name == "Python.h" or (target and target.startswith(forbidden)):
                found.append(f"{source.relative_to(root).as_posix()}: {name}")
    return found


@pytest.mark.parametrize("room, forbidden", [
    ("src/vm/model", ("src/vm/macro", "src/vm/objects") + ABOVE_VM),
    ("src/vm", ABOVE_VM),
])
def test_room_includes_nothing_above_it(room, forbidden):
    assert forbidden_includes(ROOT, room, forbidden) == []


@pytest.mark.parametrize("floor", range(len(FLOORS) - 1))
def test_floor_includes_nothing_above_it(floor):
    above = tuple(room + "/" for rooms in FLOORS[floor + 1:] for room in rooms)
    for room in FLOORS[floor]:
        assert forbidden_includes(ROOT, room, above) == []


def test_every_source_folder_has_a_floor():
    rooms = {room for rooms in FLOORS for room in rooms}
    folders = {p.relative_to(ROOT).as_posix() for p in (ROOT / "src").iterdir() if p.is_dir()}
    assert folders <= rooms


def test_resolution_sees_through_relative_paths(tmp_path):
    # The check itself: a relative include into the interpreter is caught.
    room = tmp_path / "src" / "vm" / "model"
    macro = tmp_path / "src" / "vm" / "macro"
    room.mkdir(parents=True)
    macro.mkdir(parents=True)
    (macro / "interp.h").write_text("#pragma once\n")
    (room / "cells.cpp").write_text('#include "../macro/interp.h"\n#include <vector>\n')
    assert forbidden_includes(tmp_path, "src/vm/model", ("src/vm/macro",)) == ["src/vm/model/cells.cpp: ../macro/interp.h"]
