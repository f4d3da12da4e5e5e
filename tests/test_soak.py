"""Memory soak: windows built, driven through every bound event and destroyed, and the hooks
called with every argument shape, good and bad, through the instance and the class, many times
over. Afterwards nothing may have grown: Python's traced memory stays flat (after a warm-up), the
resident size stays flat over the hook calls and within Tcl/Tk's own cost per window over the
cycles, every window is freed, and the reference counts of the objects the module keeps
for the life of the process (its method objects, their names and docstring, the texts and names it
passes to the toolkit) are back where they started.

benchmarks/soak.py runs the same workload and prints the figures."""
import gc
import os
import sys
import tkinter
import tkinter.ttk
import tracemalloc
import weakref

import pytest

import DataProcessUi

CYCLES = 200          # construct, drive, destroy
HOOK_CALLS = 100_000  # at least this many direct calls
WARMUP_CYCLES = 10
# Generous bounds: a leak of one small object per hook call, or of anything per window, is far above.
TRACED_GROWTH_LIMIT = 1 << 20        # bytes of Python memory, over the whole soak
CALLS_RSS_GROWTH_LIMIT = 4 << 20     # bytes of resident memory over the hook calls
# Tcl/Tk keep native memory for the interpreters and widgets they have run, even after deleting
# them: this window costs about 85 KiB of resident memory a cycle, 170 KiB with tracemalloc on
# (benchmarks/soak.md), none of it Python memory. The bound per window is well above that; a
# window whose widgets or Tcl interpreter were kept alive would cost more.
CYCLE_RSS_GROWTH_LIMIT = 512 << 10   # bytes of resident memory per window cycle
# AddressSanitizer's quarantine keeps freed blocks resident: resident size means nothing there.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

HOOKS = [name for name in vars(DataProcessUi.MyFrame) if name.startswith("on_")]
EVENT_HOOKS = [name for name in HOOKS if name != "on_btnXlsToXlsx_click"]


class Event:
    """Stands in for the toolkit's event object in direct calls."""


EVENT = Event()


def call_shapes(window, event):
    """Every argument shape of every method that can be called on a built window without
    rebuilding it: (callable, args, kwargs). Each call returns None or raises TypeError."""
    cls = type(window)
    shapes = []
    for name in EVENT_HOOKS:
        bound, plain = getattr(window, name), getattr(cls, name)
        shapes += [
            (bound, (event,), {}),
            (bound, (), {"event": event}),
            (plain, (window, event), {}),
            (plain, (), {"self": window, "event": event}),
            (plain, (), {"event": event, "self": window}),
            (plain, (window,), {"event": event}),
            (bound, (), {}),                                 # 1 given
            (bound, (event, event, event), {}),              # 4 given
            (plain, (), {}),                                 # 0 given
            (plain, (window,), {}),                          # 1 given
            (bound, (event,), {"event": event}),             # multiple values
            (plain, (window, event), {"self": window}),      # multiple values
            (bound, (event,), {"extra": 1}),                 # unexpected
            (plain, (), {"self": window, "event": event, "other": 2}),
            (plain, (), {"event": event}),                   # self missing
            (plain, (window, event, event), {"event": event}),  # too many with keywords
        ]
    for name in ("on_btnXlsToXlsx_click", "createUI", "__init__"):
        bound, plain = getattr(window, name), getattr(cls, name)
        if name == "on_btnXlsToXlsx_click":
            shapes += [(bound, (), {}), (plain, (window,), {})]
        shapes += [
            (bound, (event,), {}),
            (plain, (), {}),
            (plain, (window, event), {}),
            (bound, (), {"event": event}),
            (plain, (window,), {"self": window}),
        ]
    return shapes


def call_all(shapes, rounds):
    """Calls every shape `rounds` times; returns (calls made, calls refused)."""
    calls = refused = 0
    for _ in range(rounds):
        for function, args, kwargs in shapes:
            calls += 1
            try:
                function(*args, **kwargs)
            except TypeError:
                refused += 1
    return calls, refused


def descendants(widget):
    for child in widget.winfo_children():
        yield child
        yield from descendants(child)


def drive(window):
    """Fires every binding of every widget with event_generate and invokes every command button.
    Returns the number of events fired."""
    fired = 0
    for widget in descendants(window):
        for sequence in widget.bind():
            widget.event_generate(sequence)
            fired += 1
        if isinstance(widget, (tkinter.Button, tkinter.ttk.Button)) and str(widget.cget("command")):
            widget.invoke()
            fired += 1
    return fired


def cycle(cls=None):
    """Builds a window, drives it, destroys it; returns a weak reference to it and the count fired."""
    window = (cls or DataProcessUi.MyFrame)()
    window.update_idletasks()
    fired = drive(window)
    window.destroy()
    return weakref.ref(window), fired


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Spy:
    """Records the objects createUI hands to the toolkit: widget options (names and values),
    bound sequences and values set on variables. Only objects owned for long by the module are
    kept: texts longer than one character and tuples (single characters and small integers are
    shared interpreter-wide)."""

    def __init__(self, monkeypatch):
        self.objects = {}
        self.names = {}  # option names: identifiers, interned
        spy = self
        base_init, bind, set_ = tkinter.BaseWidget.__init__, tkinter.Misc.bind, tkinter.Variable.set

        def widget_init(self, master, widget_name, cnf={}, kw={}, extra=()):
            for key, value in kw.items():
                spy.names[id(key)] = key
                spy.keep(value)
            return base_init(self, master, widget_name, cnf, kw, extra)

        def bind_spy(self, sequence=None, func=None, add=None):
            spy.keep(sequence)
            return bind(self, sequence, func, add)

        def set_spy(self, value):
            spy.keep(value)
            return set_(self, value)

        monkeypatch.setattr(tkinter.BaseWidget, "__init__", widget_init)
        monkeypatch.setattr(tkinter.Misc, "bind", bind_spy)
        monkeypatch.setattr(tkinter.Variable, "set", set_spy)

    def keep(self, value):
        if (type(value) is str and len(value) > 1) or type(value) is tuple:
            self.objects[id(value)] = value


def module_constants():
    """The module's own long-lived objects reachable from Python: the class, its method objects,
    their qualified names and the docstring (their names are interned: watched with those)."""
    objects = [DataProcessUi.MyFrame]
    for name, method in vars(DataProcessUi.MyFrame).items():
        if name in ("__module__", "__dict__", "__weakref__", "__doc__"):
            continue
        objects += [method, method.__qualname__]
        if method.__doc__ is not None:
            objects.append(method.__doc__)
    return objects


def measure(cycles, rounds):
    """The soak itself, in two phases: `cycles` windows built, driven and destroyed, then `rounds`
    rounds of direct calls on one window. Returns the figures as a dict."""
    gc.collect()
    figures = dict(cycles=cycles, traced_before=tracemalloc.get_traced_memory()[0], rss_before=rss_bytes())
    windows = []
    fired = 0
    for _ in range(cycles):
        ref, n = cycle()
        windows.append(ref)
        fired += n
    window = DataProcessUi.MyFrame()
    gc.collect()
    figures.update(events=fired, traced_cycled=tracemalloc.get_traced_memory()[0], rss_cycled=rss_bytes())
    shapes = call_shapes(window, EVENT)
    calls, refused = call_all(shapes, rounds)
    del shapes
    gc.collect()
    figures.update(calls=calls, refused=refused, traced_called=tracemalloc.get_traced_memory()[0],
                   rss_called=rss_bytes())
    window.destroy()
    windows.append(weakref.ref(window))
    del window
    gc.collect()
    figures.update(traced_after=tracemalloc.get_traced_memory()[0], rss_after=rss_bytes(),
                   alive=sum(ref() is not None for ref in windows))
    return figures


def rounds_for(calls):
    window = DataProcessUi.MyFrame()
    per_round = len(call_shapes(window, EVENT))
    window.destroy()
    return -(-calls // per_round)


def test_event_pass_reaches_every_hook(callback_errors):
    """The soak's event pass fires every hook: each event hook through its widgets' bindings,
    the command hook through its button."""
    seen = []

    def recorder(name):
        return lambda self, *args: seen.append(name)

    Counting = type("Counting", (DataProcessUi.MyFrame,), {name: recorder(name) for name in HOOKS})
    ref, fired = cycle(Counting)
    assert set(seen) == set(HOOKS)
    assert fired == len(seen)


def test_no_growth_after_many_windows_and_hook_calls(callback_errors, monkeypatch):
    spy = Spy(monkeypatch)
    ref, _ = cycle()          # the spy records what one build hands to the toolkit
    monkeypatch.undo()
    assert len(spy.objects) > 50, "the spy saw too little of the build"
    interned = list(spy.names.values()) + [sys.intern(name) for name in HOOKS + ["createUI", "sVarLblShowFilePath"]]
    names = {id(name) for name in interned}
    watched = list(spy.objects.values()) + module_constants() + [EVENT] + interned

    rounds = rounds_for(HOOK_CALLS)
    measure(WARMUP_CYCLES, max(1, rounds // 20))   # warm-up: caches, free lists, Tcl's first-use state
    # The interpreter's type attribute cache holds the names it last looked up (strongly on 3.10),
    # and which names it holds depends on every class any test made: empty it before counting.
    gc.collect()
    sys._clear_type_cache()
    counts_before = [sys.getrefcount(obj) for obj in watched]

    tracemalloc.start()
    try:
        figures = measure(CYCLES, rounds)
    finally:
        tracemalloc.stop()
    sys._clear_type_cache()
    counts_after = [sys.getrefcount(obj) for obj in watched]

    assert figures["calls"] >= HOOK_CALLS and figures["events"] >= CYCLES * len(HOOKS)
    assert figures["alive"] == 0, "windows stay referenced after destroy()"
    # An interned name is shared process-wide: objects left by other tests may let go of it while
    # the soak runs, so only its growth counts. Every other object must be back exactly.
    changed = [(obj if len(repr(obj)) < 80 else repr(obj)[:80], before, after)
               for obj, before, after in zip(watched, counts_before, counts_after)
               if after > before or (after != before and id(obj) not in names)]
    assert changed == [], "reference counts changed: %r" % changed
    assert figures["traced_after"] - figures["traced_before"] < TRACED_GROWTH_LIMIT, figures
    if UNDER_ASAN:
        return
    assert figures["rss_called"] - figures["rss_cycled"] < CALLS_RSS_GROWTH_LIMIT, figures
    assert figures["rss_cycled"] - figures["rss_before"] < CYCLES * CYCLE_RSS_GROWTH_LIMIT, figures
