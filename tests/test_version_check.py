"""The import-time version check: the version the module claims to be built for against the
running interpreter's. Each case builds the module against one interpreter's headers (the claimed
version overridden only for test variants) and imports it into that same interpreter."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, build_environment, module_dir

RUNNING = "%d.%d" % sys.version_info[:2]


def mismatch(built, running):
    return ["RuntimeWarning",
            "compiletime version %s of module 'DataProcessUi' does not match runtime version %s" % (built, running)]


# (interpreter, claimed major, claimed minor (None: the headers'), the warning expected)
VARIANTS = {
    "3.9 claiming 3.8": ("3.9", None, 8, mismatch("3.8", "3.9")),
    "3.8 claiming 3.9": ("3.8", None, 9, mismatch("3.9", "3.8")),
    # From 3.10 the running version is cut to its first three characters, "3.1".
    "3.10 claiming 3.8": ("3.10", None, 8, mismatch("3.8", "3.1")),
    "3.9 claiming 3.19": ("3.9", None, 19, mismatch("3.1", "3.9")),
    "3.12 claiming 2.12": ("3.12", 2, None, mismatch("2.1", "3.1")),
    # "3.10" and "3.11" are both cut to "3.1", so they compare equal.
    "3.11 claiming 3.10": ("3.11", None, 10, None),
}
REAL = ["3.8", "3.9", "3.10", "3.11", "3.12", "3.13"]


def interpreter(version):
    """The installed python<version>, or None."""
    if version == RUNNING:
        return sys.executable
    if shutil.which("pyenv"):
        found = subprocess.run(["pyenv", "prefix", version], capture_output=True, text=True)
        if found.returncode == 0:
            path = os.path.join(found.stdout.strip().splitlines()[0], "bin", "python" + version)
            if os.access(path, os.X_OK):
                return path
    return shutil.which("python" + version)


@pytest.fixture(scope="session")
def builds():
    """Builds every variant whose interpreter is installed, all at once; maps a name to
    (interpreter, folder holding the module). The running version's real build is the one
    under test."""
    root = os.path.abspath(module_dir()) + "-variants"
    os.makedirs(root, exist_ok=True)
    wanted = {"real " + v: (v, []) for v in REAL if v != RUNNING}
    for name, (version, major, minor, _) in VARIANTS.items():
        flags = [] if major is None else ["-DDPU_BUILD_MAJOR=%d" % major]
        flags += [] if minor is None else ["-DDPU_BUILD_MINOR=%d" % minor]
        wanted[name] = (version, flags)
    # Only the window module, the cores shared among the builds (at least one compiler each).
    env = build_environment(PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""),
                            BUILD_TARGETS="DataProcessUi", BUILD_JOBS=str(max(1, os.cpu_count() // len(wanted))))
    started, found = {}, {"real " + RUNNING: (sys.executable, os.path.abspath(module_dir()))}
    for name, (version, flags) in wanted.items():
        python = interpreter(version)
        if python is None:
            continue
        folder = os.path.join(root, name.replace(" ", "-"))
        log = open(folder + ".build.log", "w")
        started[name] = (python, folder, log, subprocess.Popen(
            ["bash", os.path.join(ROOT, "tools", "build.sh"), *flags],
            env=dict(env, PYTHON=python, BUILD_DIR=folder), stdout=subprocess.DEVNULL, stderr=log))
    for name, (python, folder, log, process) in started.items():
        process.wait()
        log.close()
        assert process.returncode == 0, open(folder + ".build.log").read()
        found[name] = (python, folder)
    return found


def build(builds, name):
    if name not in builds:
        pytest.skip("python%s is not installed" % (VARIANTS[name][0] if name in VARIANTS else name.split()[1]))
    return builds[name]


def run(python, folder, script, *options):
    done = subprocess.run([python, *options, "-c", script], env=dict(os.environ, PYTHONPATH=folder),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


IMPORT = r'''
import json, sys, tkinter, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import DataProcessUi
print(json.dumps({
    "warnings": [[w.category.__name__, str(w.message)] for w in caught],
    "built": [DataProcessUi.MyFrame.__bases__ == (tkinter.Tk,), DataProcessUi.__test__ == {}],
}))
'''

WARNING_AS_ERROR = r'''
import importlib.machinery, json, sys, traceback, warnings
MODULE_FILE = "DataProcessUi" + importlib.machinery.SOURCE_SUFFIXES[0]
try:
    import DataProcessUi
    first = {"ok": True}
except BaseException as exc:
    first = {"type": type(exc).__name__, "message": str(exc),
             "entries": [e.name for e in traceback.extract_tb(exc.__traceback__) if e.filename == MODULE_FILE],
             "left": "DataProcessUi" in sys.modules}
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import DataProcessUi
second = {"warnings": [str(w.message) for w in caught], "built": hasattr(DataProcessUi, "MyFrame")}
print(json.dumps([first, second]))
'''


@pytest.mark.parametrize("version", REAL)
def test_real_build_imports_without_warning(builds, version):
    python, folder = build(builds, "real " + version)
    assert run(python, folder, IMPORT) == {"warnings": [], "built": [True, True]}


@pytest.mark.parametrize("name", VARIANTS)
def test_claimed_version(builds, name):
    python, folder = build(builds, name)
    warning = VARIANTS[name][3]
    assert run(python, folder, IMPORT) == {"warnings": [warning] if warning else [], "built": [True, True]}


@pytest.mark.parametrize("name", [name for name, variant in VARIANTS.items() if variant[3]])
def test_warning_as_error_fails_the_import_and_the_next_one_retries(builds, name):
    python, folder = build(builds, name)
    category, message = VARIANTS[name][3]
    first, second = run(python, folder, WARNING_AS_ERROR, "-W", "error::RuntimeWarning")
    # The check runs before exec holds the module: no traceback entry, nothing in sys.modules.
    assert first == {"type": category, "message": message, "entries": [], "left": False}
    assert second == {"warnings": [message], "built": True}
