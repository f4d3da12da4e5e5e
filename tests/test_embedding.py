"""A program that embeds the interpreter, uses the module, finalizes the interpreter and
initialises it again in the same process: the second import must not hand back the first
interpreter's module (finalized, every global None), but refuse with an ImportError that says why."""
import json
import os
import subprocess
import sys
import sysconfig

import pytest

from conftest import module_dir

PROGRAM = r"""
#include <Python.h>

/* Each round: initialise, build and destroy a window or report why the import failed, finalize. */
static const char round_code[] =
    "import json, tkinter\n"
    "try:\n"
    "    import DataProcessUi\n"
    "    window = DataProcessUi.MyFrame()\n"
    "    result = {'file types': window.sVarFilesType.get()}\n"
    "    window.destroy()\n"
    "except ImportError as error:\n"
    "    result = {'ImportError': str(error)}\n"
    "print(json.dumps(result), flush=True)\n";

int main(void) {
    for (int round = 0; round < 2; ++round) {
        Py_Initialize();
        if (PyRun_SimpleString(round_code) != 0) return 10 + round;
        if (Py_FinalizeEx() < 0) return 20 + round;
    }
    return 0;
}
"""


@pytest.fixture(scope="module")
def embedding_program(tmp_path_factory):
    config = os.path.join(sysconfig.get_config_var("BINDIR"), "python%d.%d-config" % sys.version_info[:2])
    if not os.path.exists(config):
        pytest.skip("no %s to build an embedding program with" % config)
    flags = subprocess.run([config, "--cflags", "--ldflags", "--embed"], capture_output=True, text=True,
                           check=True).stdout.split()
    folder = tmp_path_factory.mktemp("embed")
    (folder / "embed.c").write_text(PROGRAM)
    program = str(folder / "embed")
    subprocess.run(["cc", "-o", program, str(folder / "embed.c"), *flags], check=True)
    return program


def test_second_initialisation_refuses_the_module_with_a_reason(embedding_program):
    env = dict(os.environ, PYTHONHOME=sys.base_prefix, PYTHONPATH=module_dir())
    done = subprocess.run([embedding_program], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    first, second = [json.loads(line) for line in done.stdout.splitlines()]
    assert first == {"file types": "csv"}
    assert second == {"ImportError": "DataProcessUi cannot be imported again in this process: the interpreter "
                                     "that first imported it has been finalized, and the module can only be "
                                     "loaded into one interpreter per process."}
