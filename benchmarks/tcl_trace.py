"""Records the Tcl-level calls that tkinter makes while a window is built, and replays them.

Recording swaps tkinter's reference to the _tkinter module for a shim whose `create` hands back
the real Tcl interpreter wrapped in a recorder; every widget of the window shares that wrapper as
its `.tk`. The recording is a flat list of (method, arguments) pairs, with Python callables (the
commands tkinter registers) replaced by None and other objects turned into the strings Tcl would
have made of them. Replaying it on a fresh interpreter makes the same Tcl calls with nothing of
tkinter, the module or the peer in between: the toolkit's floor.
"""
import _tkinter
import tkinter
import types

# The interpreter methods that reach Tcl; the rest (splitlist, getboolean, ...) only convert.
RECORDED = frozenset({"call", "eval", "createcommand", "deletecommand", "setvar", "globalsetvar",
                      "getvar", "globalgetvar", "unsetvar", "globalunsetvar"})
PLAIN = (str, int, float, bool, bytes)


def _plain(value):
    if value is None or isinstance(value, PLAIN):
        return value
    if isinstance(value, (tuple, list)):
        return tuple(_plain(item) for item in value)
    return str(value)  # what _tkinter does with any other object (Variable, Tcl_Obj, ...)


class _RecordingApp:
    def __init__(self, app, log):
        self._app = app
        self._log = log

    def __getattr__(self, name):
        target = getattr(self._app, name)
        if name not in RECORDED:
            return target
        log = self._log

        def recorded(*args):
            if name == "createcommand":
                log.append((name, (args[0], None)))
            else:
                log.append((name, _plain(args)))
            return target(*args)
        return recorded


def record(build):
    """Runs build() (which constructs and lays out one window and returns it) with tkinter's
    interpreter calls recorded; returns (create_args, calls, window)."""
    log = []
    created = []

    def create(*args):
        created.append(args)
        return _RecordingApp(_tkinter.create(*args), log)

    shim = types.ModuleType("_tkinter")
    shim.__dict__.update(_tkinter.__dict__)
    shim.create = create
    saved = tkinter._tkinter
    tkinter._tkinter = shim
    try:
        window = build()
        calls = list(log)  # what the window goes on to do (its destruction) is not part of it
    finally:
        tkinter._tkinter = saved
    if len(created) != 1:
        raise RuntimeError("expected one Tcl interpreter, got %d" % len(created))
    return created[0], calls, window


def _noop(*args):
    return None


def replay(create_args, calls):
    """Makes a fresh interpreter and issues the recorded calls on it; returns the interpreter."""
    app = _tkinter.create(*create_args)
    methods = {name: getattr(app, name) for name in RECORDED}
    createcommand = methods["createcommand"]
    for name, args in calls:
        if name == "createcommand":
            createcommand(args[0], _noop)
        else:
            methods[name](*args)
    return app


def destroy(app, calls):
    """Destroys a replayed window as tkinter destroys one: the Tcl window, then every command
    made for it (each holds a reference to the interpreter, which would otherwise never go)."""
    app.call("destroy", ".")
    for name, args in calls:
        if name == "createcommand":
            app.deletecommand(args[0])


def normalised(calls):
    """The calls with the names that vary from run to run (registered command names, which carry
    an object id, and variable names, which carry a process-wide counter) made uniform, so that
    two recordings of the same window compare equal."""
    import re
    command = re.compile(r"\b\d{6,}(\w+)")
    variable = re.compile(r"\bPY_VAR\d+\b")
    names = {}

    def norm(value):
        if isinstance(value, tuple):
            return tuple(norm(v) for v in value)
        if isinstance(value, str):
            value = command.sub(r"<cmd \1>", value)
            return variable.sub(lambda m: names.setdefault(m.group(0), "<var %d>" % len(names)), value)
        return value
    return [(name, norm(args)) for name, args in calls]
