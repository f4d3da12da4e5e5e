"""The core's floors, read from its sources: includes run downward only, no two folders include
each other (directly or round a circle), and only the Python boundary touches the interpreter's
error state."""
import os
import re

import pytest

CORE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src", "core")
GROUND = "."   # failure.hpp and the like, at the top of src/core
BOUNDARY = "python"
# Folders that read bytes and text: they know nothing of a run or of Python's side.
LOWER = ("csv", "text", "xlsx")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def sources():
    """(folder relative to src/core, path) of every C++ file of the core."""
    for directory, _, names in os.walk(CORE):
        for name in sorted(names):
            if name.endswith((".cpp", ".hpp")):
                path = os.path.join(directory, name)
                top = os.path.relpath(path, CORE).split(os.sep)
                yield (top[0] if len(top) > 1 else GROUND), path


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def folder_of(include):
    """The core folder an include names, or None for one outside the core (common/, generated tables)."""
    parts = include.split("/")
    if len(parts) == 1:
        return GROUND if os.path.exists(os.path.join(CORE, include)) else None
    return parts[0] if os.path.isdir(os.path.join(CORE, parts[0])) else None


def folder_edges():
    """{(from folder, to folder): [file, ...]} over every include between two different folders."""
    edges = {}
    for folder, path in sources():
        for include in INCLUDE.findall(read(path)):
            target = folder_of(include)
            if target is not None and target != folder:
                edges.setdefault((folder, target), []).append(os.path.relpath(path, CORE))
    return edges


def code_of(path):
    """The file without its comments and string literals."""
    return STRING.sub('""', COMMENT.sub("", read(path)))


def test_the_sources_are_found():
    folders = {folder for folder, _ in sources()}
    assert {GROUND, BOUNDARY, "run", *LOWER} <= folders
    assert ("run", GROUND) in folder_edges()


@pytest.mark.parametrize("lower", LOWER)
def test_lower_folders_never_include_the_run_or_the_boundary(lower):
    upward = {edge: files for edge, files in folder_edges().items()
              if edge[0] == lower and edge[1] in ("run", BOUNDARY)}
    assert upward == {}


def test_the_ground_floor_includes_no_folder():
    assert {edge: files for edge, files in folder_edges().items() if edge[0] == GROUND} == {}


def test_no_include_circle_between_folders():
    graph = {}
    for source, target in folder_edges():
        graph.setdefault(source, set()).add(target)
    circles = []

    def visit(folder, path):
        for target in sorted(graph.get(folder, ())):
            if target in path:
                circles.append(path[path.index(target):] + [target])
            else:
                visit(target, path + [target])

    for folder in sorted(graph):
        visit(folder, [folder])
    assert circles == []


def test_only_the_boundary_touches_the_error_state():
    callers = sorted(os.path.relpath(path, CORE) for folder, path in sources()
                     if folder != BOUNDARY and re.search(r"\bPyErr_\w+", code_of(path)))
    assert callers == []


def test_the_core_holds_no_sentences_for_users():
    """Words for users are rendered in Python from a failure's kind; xlsx/ holds Excel's own
    number formats (年, 月, 上午/下午), which are data."""
    worded = sorted(os.path.relpath(path, CORE) for folder, path in sources() if folder != "xlsx"
                    and any(re.search(r"[^\x00-\x7f]", literal) for literal in STRING.findall(COMMENT.sub("", read(path)))))
    assert worded == []
