"""The wheel: `pip wheel .` with an interpreter gives a wheel tagged for that interpreter, holding
the module and the type stub package, which installs into a fresh venv and works there, away
from the source tree. Checked for the running interpreter and, when installed, for 3.13."""
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import ROOT

STUB = os.path.join(ROOT, "stubs", "DataProcessUi-stubs", "__init__.pyi")
PACKAGE = os.path.join(ROOT, "src", "dataprocess")


def package_files():
    """The dataprocess package's files as the wheel names them."""
    found = set()
    for folder, folders, files in os.walk(PACKAGE):
        folders[:] = [name for name in folders if name != "__pycache__"]
        relative = os.path.relpath(folder, os.path.dirname(PACKAGE))
        found.update("/".join((relative.replace(os.sep, "/"), name)) for name in files if not name.endswith(".pyc"))
    return found


def find_python(version):
    """The interpreter of `version` ("3.13"): python3.13 on the PATH, else pyenv's; None if neither."""
    found = shutil.which("python" + version)
    if found and subprocess.run([found, "-c", ""], capture_output=True).returncode == 0:
        return found
    if shutil.which("pyenv"):
        prefix = subprocess.run(["pyenv", "prefix", version], capture_output=True, text=True)
        candidate = os.path.join(prefix.stdout.strip(), "bin", "python" + version)
        if prefix.returncode == 0 and os.access(candidate, os.X_OK):
            return candidate
    return None


def run(args, **kwargs):
    """Runs a command outside the source tree and the test venv; fails the test with its output."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "DPU_MODULE_DIR", "VIRTUAL_ENV")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    result = subprocess.run(args, capture_output=True, text=True, env=env, **kwargs)
    assert result.returncode == 0, "%s failed (%d):\n%s\n%s" % (args, result.returncode, result.stdout, result.stderr)
    return result.stdout


RUNNING = "%d.%d" % sys.version_info[:2]
# Each interpreter's own wheel, and from 3.8 (the suite the README runs) the newest one's too:
# where every interpreter is tested, the newest one's suite builds its own.
TARGETS = [RUNNING] + (["3.13"] if RUNNING == "3.8" else [])


class Installed:
    """A fresh venv of one interpreter, the wheel its pip built from the source tree, and that
    wheel installed into the venv."""

    def __init__(self, version, base):
        self.version = version
        self.venv = os.path.join(base, "venv")
        self.python = os.path.join(self.venv, "bin", "python")
        if version == RUNNING:
            interpreter = sys.executable
        else:
            interpreter = find_python(version)
            if interpreter is None:
                pytest.skip("Python %s is not installed" % version)
        run([interpreter, "-m", "venv", self.venv])
        facts = run([self.python, "-c", "import sys, sysconfig; print(sys.version_info[0], sys.version_info[1]); "
                                        "print(sysconfig.get_config_var('EXT_SUFFIX'))"]).split()
        self.major_minor, self.ext_suffix = "".join(facts[:2]), facts[2]
        dist = os.path.join(base, "dist")
        run([self.python, "-m", "pip", "wheel", "--no-deps", "-w", dist, ROOT])
        wheels = os.listdir(dist)
        assert len(wheels) == 1, wheels
        self.wheel = os.path.join(dist, wheels[0])
        run([self.python, "-m", "pip", "install", "--no-index", "--no-deps", self.wheel])
        self.outside = os.path.join(base, "elsewhere")
        os.mkdir(self.outside)


@pytest.fixture(scope="module", params=TARGETS, ids=["python" + v for v in TARGETS])
def installed(request, tmp_path_factory):
    return Installed(request.param, str(tmp_path_factory.mktemp("wheel-" + request.param)))


def test_wheel_is_tagged_for_its_interpreter_and_holds_modules_package_and_stub(installed):
    tag = "cp{0}-cp{0}-linux_x86_64".format(installed.major_minor)
    assert os.path.basename(installed.wheel) == "dataprocessui-1.0.0-%s.whl" % tag
    with zipfile.ZipFile(installed.wheel) as wheel:
        names = set(wheel.namelist())
        metadata = wheel.read("dataprocessui-1.0.0.dist-info/WHEEL").decode()
        stub = wheel.read("DataProcessUi-stubs/__init__.pyi")
    payload = {name for name in names if ".dist-info/" not in name}
    assert payload == {"DataProcessUi" + installed.ext_suffix, "DataProcessUi-stubs/__init__.pyi",
                       "dataprocess/_core" + installed.ext_suffix} | package_files()
    assert "Root-Is-Purelib: false" in metadata.splitlines()
    assert "Tag: %s" % tag in metadata.splitlines()
    with open(STUB, "rb") as source:
        assert stub == source.read()


def test_installed_wheel_imports_and_builds_the_window_outside_the_source_tree(installed):
    script = (
        "import os, sys, tkinter\n"
        "import DataProcessUi\n"
        "assert ROOT not in [os.path.abspath(p or os.curdir) for p in sys.path], sys.path\n"
        "assert DataProcessUi.__file__.startswith(VENV + os.sep), DataProcessUi.__file__\n"
        "assert DataProcessUi.MyFrame.__bases__ == (tkinter.Tk,)\n"
        "window = DataProcessUi.MyFrame()\n"
        "assert window.sVarFilesType.get() == 'csv'\n"
        "window.destroy()\n"
        "import dataprocess._core\n"
        "assert dataprocess._core.__file__.startswith(VENV + os.sep), dataprocess._core.__file__\n"
    )
    venv = os.path.realpath(installed.venv)
    run([installed.python, "-c", "ROOT, VENV = %r, %r\n" % (ROOT, venv) + script], cwd=installed.outside)
    site = run([installed.python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).strip()
    assert os.path.isfile(os.path.join(site, "DataProcessUi-stubs", "__init__.pyi"))


def test_mypy_finds_the_installed_stub_package(installed, tmp_path):
    if installed.version != RUNNING:
        pytest.skip("the test venv's mypy checks only for its own interpreter")
    host = tmp_path / "host.py"
    host.write_text("import DataProcessUi\n"
                    "class Host(DataProcessUi.MyFrame):\n"
                    "    def on_btnXlsToXlsx_click(self) -> None:\n"
                    "        self.sVarLblShowFilePath.set(self.sVarFilesType.get())\n"
                    "        self.sVarNoSuchVariable.set('')\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--python-executable", installed.python,
                             str(host)], capture_output=True, text=True, cwd=installed.outside)
    assert result.stdout.splitlines()[:-1] == [
        '%s:5: error: "Host" has no attribute "sVarNoSuchVariable"  [attr-defined]' % host], result.stdout
