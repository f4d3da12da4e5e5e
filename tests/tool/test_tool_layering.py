"""The package's layers, read from its imports (those inside functions too): each layer imports
only the layers below it, the function table and the messages import nothing of the package, and
no module imports itself round a circle."""
import ast
import os

import pytest

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "src", "dataprocess")

# From the ground up: a module may import its own layer's modules and those of the layers below.
LAYERS = (
    ("dataprocess.functions", "dataprocess.messages", "dataprocess.shorten", "dataprocess._core"),
    ("dataprocess.formats",),
    ("dataprocess.settings",),
    ("dataprocess.operations",),
    ("dataprocess.jobs", "dataprocess"),  # the package's run() is the jobs' entry point
    ("dataprocess.cli", "dataprocess.gui", "dataprocess.__main__"),
)
# Pure data and a text helper, which every layer may use: they import nothing of the package.
SELF_CONTAINED = ("dataprocess.functions", "dataprocess.messages", "dataprocess.shorten")


def _modules():
    """module name → path of every module of the package."""
    modules = {}
    for folder, _, names in os.walk(PACKAGE):
        for name in names:
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                parts = ["dataprocess"] + os.path.relpath(path, PACKAGE)[:-3].split(os.sep)
                modules[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    return modules


MODULES = _modules()


def _imports(module: str):
    """The package's modules that `module` imports."""
    with open(MODULES[module], encoding="utf-8") as stream:
        tree = ast.parse(stream.read())
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:  # relative: from the module's own package up
                package = module if MODULES[module].endswith("__init__.py") else module.rpartition(".")[0]
                package = ".".join(package.split(".")[:len(package.split(".")) - node.level + 1])
                base = package + ("." + base if base else "")
            for alias in node.names:
                # "from dataprocess import jobs" imports a module; "from dataprocess import run" a name
                submodule = "%s.%s" % (base, alias.name)
                found.add(submodule if submodule in MODULES or submodule == "dataprocess._core" else base)
    return {name for name in found if name == "dataprocess" or name.startswith("dataprocess.")}


def _layer(module: str) -> int:
    matches = [(len(owner), floor) for floor, owners in enumerate(LAYERS) for owner in owners
               if module == owner or (owner != "dataprocess" and module.startswith(owner + "."))]
    assert matches, "%s belongs to no layer" % module
    return max(matches)[1]


@pytest.mark.parametrize("module", sorted(MODULES))
def test_no_import_runs_back_up(module):
    upward = sorted(name for name in _imports(module) if _layer(name) > _layer(module))
    assert upward == [], "%s imports a layer above its own: %s" % (module, upward)


@pytest.mark.parametrize("module", SELF_CONTAINED)
def test_the_ground_floor_imports_nothing_of_the_package(module):
    assert _imports(module) == set()


def test_no_module_imports_itself_round_a_circle():
    graph = {module: _imports(module) - {module} for module in MODULES}
    circles = []

    def visit(module, path):
        for name in sorted(graph.get(module, ())):
            if name in path:
                circles.append(path[path.index(name):] + [name])
            elif name not in done:
                visit(name, path + [name])
        done.add(module)

    done = set()
    for module in sorted(graph):
        if module not in done:
            visit(module, [module])
    assert circles == []
