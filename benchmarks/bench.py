"""Benchmarks of DataProcessUi against its pure-Python peer (peer_window.py) and the toolkit floor.

    python benchmarks/bench.py [--quick] [--report FILE]

Needs DPU_MODULE_DIR (the folder of the built module); starts its own Xvfb. Every pair is
measured side by side in one run, interleaved; the tables give medians and their ratios.
Run through tools/bench.sh, which builds the module and installs what is needed.
"""
import argparse
import gc
import json
import os
import pickle
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODULE_DIR = os.environ.get("DPU_MODULE_DIR", "")
PY = sys.executable

TOOLKIT_IMPORT = "import tkinter, tkinter.ttk, tkinter.messagebox"


def child_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (MODULE_DIR, HERE) if p)
    env["PYTHONHASHSEED"] = "0"
    # The peer is imported from bytecode, as a Python module normally is (__pycache__ is ignored by git).
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env.update(extra)
    return env


def run_child(*args, env=None, timeout=600):
    out = subprocess.run([PY, os.path.abspath(__file__)] + list(args), env=env or child_env(), check=True,
                         stdout=subprocess.PIPE, timeout=timeout, universal_newlines=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def run_parallel(jobs):
    processes = {key: subprocess.Popen([PY, os.path.abspath(__file__)] + list(args), env=child_env(),
                                       stdout=subprocess.PIPE, universal_newlines=True)
                 for key, args in jobs.items()}
    results = {}
    for key, process in processes.items():
        out, _ = process.communicate()
        if process.returncode != 0:
            raise RuntimeError("%s failed" % (jobs[key],))
        results[key] = json.loads(out.strip().splitlines()[-1])
    return results


def median(values):
    return statistics.median(values)


# ---------------------------------------------------------------- subjects (in a child process)

def window_class(subject):
    if subject == "module":
        import DataProcessUi
        return DataProcessUi.MyFrame
    if subject == "peer":
        import peer_window
        return peer_window.MyFrame
    raise ValueError(subject)


def build(cls):
    window = cls()
    window.update_idletasks()
    return window


def load_trace(path):
    with open(path, "rb") as f:
        return pickle.load(f)


def child_record(path):
    """Records the module's construction once and checks that the peer makes the same calls."""
    import tcl_trace
    create_args, calls, window = tcl_trace.record(lambda: build(window_class("module")))
    window.destroy()
    _, peer_calls, window = tcl_trace.record(lambda: build(window_class("peer")))
    window.destroy()
    with open(path, "wb") as f:
        pickle.dump((create_args, calls), f)
    same = tcl_trace.normalised(calls) == tcl_trace.normalised(peer_calls)
    kinds = {}
    for name, _ in calls:
        kinds[name] = kinds.get(name, 0) + 1
    return {"calls": len(calls), "peer_calls": len(peer_calls), "same": same, "kinds": kinds}


def child_construct(trace_path, rounds, warmup):
    """Interleaved rounds of: module window, peer window, replayed floor; each built, laid out and
    destroyed. Times construction plus update_idletasks, and destruction apart."""
    import tcl_trace
    create_args, calls = load_trace(trace_path)
    classes = {"module": window_class("module"), "peer": window_class("peer")}
    build_times = {"module": [], "peer": [], "floor": []}
    destroy_times = {"module": [], "peer": [], "floor": []}
    order = ["module", "peer", "floor"]
    for i in range(warmup + rounds):
        for subject in order:
            gc.collect()
            start = time.perf_counter()
            if subject == "floor":
                app = tcl_trace.replay(create_args, calls)
            else:
                window = build(classes[subject])
            built = time.perf_counter()
            if subject == "floor":
                tcl_trace.destroy(app, calls)
                del app
            else:
                window.destroy()
                del window
            done = time.perf_counter()
            if i >= warmup:
                build_times[subject].append(built - start)
                destroy_times[subject].append(done - built)
        order = order[1:] + order[:1]  # rotate who goes first
    return {"build": build_times, "destroy": destroy_times}


def child_dispatch(rounds, events):
    """Generated <Button-1> presses per second, into a host override and into a hook left as the
    class defines it, for a module window and a peer window that live side by side."""
    windows = {}
    for subject in ("module", "peer"):
        base = window_class(subject)

        class Host(base):
            presses = 0

            def on_btnMerge_click(self, event):
                self.presses += 1
        window = Host()
        window.update()
        while not window.winfo_viewable():
            window.update()
        buttons = {}
        for widget in _descendants(window):
            if widget.winfo_class() == "TButton":
                buttons[widget.cget("text")] = widget
        windows[subject] = (window, buttons["列对应合并"], buttons["插入表头"])
    rates = {(s, k): [] for s in windows for k in ("override", "builtin")}
    for _ in range(rounds):
        for subject, (window, merge, insert) in windows.items():
            for kind, widget in (("override", merge), ("builtin", insert)):
                before = window.presses
                generate = widget.event_generate
                gc.collect()
                start = time.perf_counter()
                for _ in range(events):
                    generate("<Button-1>", x=3, y=3)
                elapsed = time.perf_counter() - start
                window.update()
                if kind == "override" and window.presses - before != events:
                    raise RuntimeError("%s: %d of %d presses reached the override"
                                       % (subject, window.presses - before, events))
                rates[(subject, kind)].append(events / elapsed)
    for window, _, _ in windows.values():
        window.destroy()
    return {"%s/%s" % key: value for key, value in rates.items()}


def _descendants(widget):
    for child in widget.winfo_children():
        yield child
        yield from _descendants(child)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def child_memory(subject, cycles, warmup, trace_path, settled):
    """Resident size and tracemalloc's count before and after `cycles` construct/destroy cycles.
    Settled cycles also handle the window's pending events (update()) before destroying it and
    collect the window's reference cycles after; plain ones do neither, so the toolkit's queue of
    unhandled window events and not yet collected windows grow along with whatever else does."""
    import tracemalloc
    if subject == "floor":
        import tcl_trace
        create_args, calls = load_trace(trace_path)

        def cycle():
            app = tcl_trace.replay(create_args, calls)
            if settled:
                app.call("update")
            tcl_trace.destroy(app, calls)
    else:
        cls = window_class(subject)

        def cycle():
            window = build(cls)
            if settled:
                window.update()
            window.destroy()
            del window
            if settled:
                gc.collect()
    for _ in range(warmup):
        cycle()
    gc.collect()
    rss_start = rss_bytes()
    for _ in range(cycles):
        cycle()
    gc.collect()
    rss_end = rss_bytes()
    tracemalloc.start()
    for _ in range(warmup):
        cycle()
    gc.collect()
    traced_start = tracemalloc.get_traced_memory()[0]
    snapshot_start = tracemalloc.take_snapshot()
    for _ in range(cycles):
        cycle()
    gc.collect()
    traced_end = tracemalloc.get_traced_memory()[0]
    own = [tracemalloc.Filter(False, tracemalloc.__file__)]
    top = tracemalloc.take_snapshot().filter_traces(own).compare_to(snapshot_start.filter_traces(own), "lineno")[:3]
    tracemalloc.stop()
    return {"rss": [rss_start, rss_end], "traced": [traced_start, traced_end],
            "top": [str(stat) for stat in top]}


def child_workload(subject, trace_path):
    """What callgrind counts: import, then one window built, laid out and destroyed. Every subject
    first loads the recorded trace, so that they differ only in what they measure."""
    create_args, calls = load_trace(trace_path)
    if subject == "toolkit":
        import tkinter
        import tkinter.messagebox  # noqa: F401
        import tkinter.ttk  # noqa: F401
        root = tkinter.Tk()
        root.update_idletasks()
        root.destroy()
    elif subject == "floor":
        import tkinter
        import tkinter.messagebox  # noqa: F401
        import tkinter.ttk  # noqa: F401
        import tcl_trace
        app = tcl_trace.replay(create_args, calls)
        tcl_trace.destroy(app, calls)
    else:
        build(window_class(subject)).destroy()
    return {}


def child_profile(trace_path):
    """cProfile of one module construction after a warm-up one: where the Python-side time goes."""
    import cProfile
    import io
    import pstats
    cls = window_class("module")
    build(cls).destroy()
    profiler = cProfile.Profile()
    profiler.enable()
    window = build(cls)
    profiler.disable()
    window.destroy()
    stream = io.StringIO()
    stats = pstats.Stats(profiler, stream=stream)
    stats.sort_stats("tottime").print_stats(14)
    text = stream.getvalue()
    return {"text": text[text.find("   ncalls"):] if "   ncalls" in text else text}


CHILDREN = {
    "record": lambda a: child_record(a[0]),
    "construct": lambda a: child_construct(a[0], int(a[1]), int(a[2])),
    "dispatch": lambda a: child_dispatch(int(a[0]), int(a[1])),
    "memory": lambda a: child_memory(a[0], int(a[1]), int(a[2]), a[3], a[4] == "settled"),
    "workload": lambda a: child_workload(a[0], a[1]),
    "profile": lambda a: child_profile(a[0]),
}


# ---------------------------------------------------------------- measurements (in the parent)

IMPORT_SNIPPET = "import time; t = time.perf_counter(); %s; print(time.perf_counter() - t)"


def measure_import(runs):
    """Fresh processes, interleaved: in-process time of the import statement, and the whole
    process's wall time."""
    subjects = {"module": "import DataProcessUi", "floor": TOOLKIT_IMPORT}
    inner = {s: [] for s in subjects}
    wall = {s: [] for s in subjects}
    env = child_env()
    for i in range(runs + 3):
        for subject, statement in subjects.items():
            start = time.perf_counter()
            out = subprocess.run([PY, "-c", IMPORT_SNIPPET % statement], env=env, check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout
            elapsed = time.perf_counter() - start
            if i >= 3:
                inner[subject].append(float(out))
                wall[subject].append(elapsed)
    return inner, wall


def parse_callgrind(path):
    """Total instructions and the self cost per ELF object of a callgrind output file."""
    objects = {}
    names = {}
    current = "?"
    total = 0
    after_calls = False
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
                continue
            if line.startswith("ob="):
                current = _compressed(line[3:].strip(), names)
                continue
            if line.startswith("cob="):
                _compressed(line[4:].strip(), names)
                continue
            if line.startswith("calls="):
                after_calls = True
                continue
            if line[:1].isdigit() or line[:1] in "+-*":
                if after_calls:
                    after_calls = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    objects[current] = objects.get(current, 0) + int(fields[1])
    return total, objects


def _compressed(text, names):
    match = re.match(r"\((\d+)\)\s*(.*)", text)
    if not match:
        return text
    number, name = match.groups()
    if name:
        names[number] = name
    return names.get(number, text)


def measure_callgrind(trace_path, workdir):
    if not shutil.which("valgrind"):
        return None
    processes = {}
    for subject in ("toolkit", "floor", "module", "peer"):
        out = os.path.join(workdir, "callgrind.%s" % subject)
        processes[subject] = (out, subprocess.Popen(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, PY, os.path.abspath(__file__),
             "child", "workload", subject, trace_path],
            env=child_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    results = {}
    for subject, (out, process) in processes.items():
        if process.wait() != 0:
            raise RuntimeError("callgrind run of %s failed" % subject)
        results[subject] = parse_callgrind(out)
    return results


# ---------------------------------------------------------------- report

def ms(seconds):
    return "%.2f ms" % (seconds * 1e3)


def machine_facts():
    facts = []
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    facts.append("CPU: %s, %d cores online" % (model or platform.processor(), os.cpu_count()))
    try:
        with open("/proc/meminfo") as f:
            facts.append("memory: %.1f GiB" % (int(f.readline().split()[1]) / 2**20))
    except OSError:
        pass
    facts.append("kernel: %s %s" % (platform.system(), platform.release()))
    facts.append("Python: %s (%s)" % (platform.python_version(), PY))
    import tkinter
    facts.append("Tcl/Tk: %s / %s" % (tkinter.TclVersion, tkinter.TkVersion))
    for command in (["valgrind", "--version"], ["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]):
        try:
            value = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   universal_newlines=True).stdout.strip()
            facts.append("%s: %s" % ({"valgrind": "valgrind", "git": "commit"}[command[0]], value))
        except OSError:
            pass
    facts.append("display: Xvfb 1600x1200x24, no window manager")
    return facts


def short_object(path):
    base = os.path.basename(path)
    if base.startswith("DataProcessUi"):
        return "DataProcessUi (ours)"
    return re.sub(r"\.so[.\d]*$", "", base) or path


MEMORY_NOTE = (
    "Where the growth of plain cycles comes from (none of it is DataProcessUi's): `update_idletasks()` "
    "runs idle handlers only, so the X events that building, mapping and destroying a window produce "
    "(map, configure, expose, destroy, ...) are moved into Tcl's event queue, which belongs to the thread and "
    "outlives each interpreter, and are never handled. Handling them one by one with "
    "`Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)` after 100 plain cycles found 231 waiting events per "
    "cycle for the floor, 296 for the module and 312 for the peer (tkinter destroys the widgets one by one, "
    "the floor destroys `.` at once), about 250 B each; valgrind memcheck puts the growing blocks under "
    "`Tk_QueueWindowEvent` and Xlib's `_XEnq`. The rest of the module's and the peer's growth is destroyed "
    "windows waiting for the cyclic garbage collector: the window and its widget attributes refer to each "
    "other (in the peer as in the module), so a window and its Tcl interpreter are freed only when the "
    "collector runs (`update()` alone: 19 KiB per cycle for both; with `gc.collect()` after each cycle: "
    "under 0.3 KiB). `benchmarks/event_backlog.py` reproduces the queue with pure tkinter, 55 events and "
    "14 KiB per cycle for a window of ten ttk buttons; a `Toplevel` of one kept `Tk()` grows the same, so "
    "re-using one interpreter does not avoid it, while `update()` before `destroy()` does, and a window "
    "run by `mainloop()` handles its events anyway. Tcl/Tk alone does the same (`tclsh` with `package require Tk`: "
    "a `toplevel` with 30 packed frames, `update idletasks`, `destroy`: 20 KiB per cycle; with `update`: "
    "0.1 KiB). valgrind memcheck "
    "(`--leak-check=full`, `PYTHONMALLOC=malloc`, 2 against 12 plain cycles and 5 against 25 settled ones): "
    "the definitely lost bytes do not change with the number of cycles (19,934 B for the module each time); "
    "the only definitely lost blocks whose stacks pass through `src/` are 3,362 B made once at import by "
    "`dpu::create_method_constants` (`src/DataProcessUi/window/method.cpp`: the methods' qualified names, traceback "
    "entry names and docstrings, kept for the life of the process in a static `std::vector` whose "
    "destructor at exit drops the last pointers to them), exactly the difference from the peer's 16,572 B.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer rounds, for a smoke run")
    parser.add_argument("--report", default=os.path.join(HERE, "REPORT.md"))
    parser.add_argument("--no-callgrind", action="store_true")
    options = parser.parse_args()
    if not MODULE_DIR:
        sys.exit("set DPU_MODULE_DIR to the folder of the built module")
    n = {"import": 10, "construct": 6, "dispatch": 3, "events": 500, "cycles": 30, "warmup": 10} if options.quick else \
        {"import": 40, "construct": 40, "dispatch": 15, "events": 3000, "cycles": 300, "warmup": 100}
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from xdisplay import start_xvfb

    server = start_xvfb()
    workdir = tempfile.mkdtemp(prefix="dpu-bench-")
    lines = []
    try:
        trace_path = os.path.join(workdir, "trace.pickle")
        say("recording the Tcl calls of one construction")
        record = run_child("child", "record", trace_path)
        say("import: %d fresh processes each" % n["import"])
        imp_inner, imp_wall = measure_import(n["import"])
        say("construction: %d interleaved rounds" % n["construct"])
        construct = run_child("child", "construct", trace_path, str(n["construct"]), "5")
        say("event dispatch: %d rounds of %d presses" % (n["dispatch"], n["events"]))
        dispatch = run_child("child", "dispatch", str(n["dispatch"]), str(n["events"]))
        say("memory: %d cycles per subject" % n["cycles"])
        memory = run_parallel({(s, m): ("child", "memory", s, str(n["cycles"]), str(n["warmup"]), trace_path, m)
                               for s in ("module", "peer", "floor") for m in ("plain", "settled")})
        say("profile of one construction")
        profile = run_child("child", "profile", trace_path)
        callgrind = None
        if not options.no_callgrind:
            say("callgrind: import plus construction, four subjects in parallel")
            callgrind = measure_callgrind(trace_path, workdir)
    finally:
        server.terminate()
        server.wait()

    command = "bash tools/bench.sh" + (" --quick" if options.quick else "")
    lines += ["# DataProcessUi benchmarks", "",
              "Made by `%s` on %s. Medians over repeated runs; every pair was measured side by side "
              "in the same run, interleaved. *Peer* is `benchmarks/peer_window.py`, the same window in "
              "pure Python; *floor* is the toolkit alone (see each table)." % (command, time.strftime("%Y-%m-%d %H:%M")),
              "", "Machine: " + "; ".join(machine_facts()) + ".", ""]

    # Import.
    mi, fi = median(imp_inner["module"]), median(imp_inner["floor"])
    mw, fw = median(imp_wall["module"]), median(imp_wall["floor"])
    lines += ["## Import (fresh process each, %d runs each, interleaved)" % n["import"], "",
              "Floor: `%s` alone." % TOOLKIT_IMPORT, "",
              "| measure | `import DataProcessUi` | floor | ratio | difference | goal |",
              "|---|---|---|---|---|---|",
              "| import statement | %s | %s | %.3f | %+.2f ms | within 2 ms: %s |"
              % (ms(mi), ms(fi), mi / fi, (mi - fi) * 1e3, "met" if mi - fi <= 0.002 else "missed"),
              "| whole process | %s | %s | %.3f | %+.2f ms | |" % (ms(mw), ms(fw), mw / fw, (mw - fw) * 1e3),
              "| import statement, fastest run | %s | %s | %.3f | %+.2f ms | |"
              % (ms(min(imp_inner["module"])), ms(min(imp_inner["floor"])),
                 min(imp_inner["module"]) / min(imp_inner["floor"]),
                 (min(imp_inner["module"]) - min(imp_inner["floor"])) * 1e3)]
    lines.append("")

    # Construction.
    b, d = construct["build"], construct["destroy"]
    bm, bp, bf = median(b["module"]), median(b["peer"]), median(b["floor"])
    lines += ["## Construction (`MyFrame()` + `update_idletasks()`, %d interleaved rounds after 5 warm-up)"
              % n["construct"], "",
              "Floor: the %d Tcl calls of one module construction (%s), recorded once and replayed on a "
              "fresh Tcl interpreter with nothing between. The peer makes the same calls: %s."
              % (record["calls"], ", ".join("%s %d" % kv for kv in sorted(record["kinds"].items())),
                 "yes, identical after normalising command and variable names" if record["same"]
                 else "NO (%d calls)" % record["peer_calls"]), "",
              "| measure | module | peer | floor | module/peer | module/floor | goal |",
              "|---|---|---|---|---|---|---|",
              "| build + lay out | %s | %s | %s | %.3f | %.3f | %s |"
              % (ms(bm), ms(bp), ms(bf), bm / bp, bm / bf,
                 "no slower than peer: %s; within 2%% of floor: %s"
                 % ("met" if bm <= bp else "missed", "met" if bm <= bf * 1.02 else "missed")),
              "| destroy (not a goal) | %s | %s | %s | %.3f | %.3f | |"
              % (ms(median(d["module"])), ms(median(d["peer"])), ms(median(d["floor"])),
                 median(d["module"]) / median(d["peer"]), median(d["module"]) / median(d["floor"])), ""]

    # Dispatch.
    lines += ["## Event dispatch (`event_generate('<Button-1>')`, %d rounds of %d presses, interleaved)"
              % (n["dispatch"], n["events"]), "",
              "| hook | module | peer | module/peer |", "|---|---|---|---|"]
    for kind, label in (("override", "host override (`on_btnMerge_click` in a subclass)"),
                        ("builtin", "hook as defined by the class (`on_btnInsertHead_click`)")):
        m, p = median(dispatch["module/" + kind]), median(dispatch["peer/" + kind])
        lines.append("| %s | %.0f /s | %.0f /s | %.3f |" % (label, m, p, m / p))
    lines.append("")

    # Memory.
    lines += ["## Memory (%d construct/destroy cycles after %d warm-up, fresh process per subject)" % (n["cycles"], n["warmup"]), "",
              "*floor*: the replayed Tcl calls on a fresh interpreter, destroyed as tkinter destroys a window. "
              "RSS is measured first, without tracemalloc; tracemalloc then runs its own warm-up and cycles. "
              "A *plain* cycle is build + `update_idletasks()` + `destroy()`; a *settled* one also calls "
              "`update()` before `destroy()` (the window's events are handled, as under `mainloop()`) and "
              "`gc.collect()` after.", "",
              "| subject | cycle | RSS growth | per cycle | tracemalloc growth | per cycle |", "|---|---|---|---|---|---|"]
    for mode in ("plain", "settled"):
        for subject in ("module", "peer", "floor"):
            r, t = memory[(subject, mode)]["rss"], memory[(subject, mode)]["traced"]
            lines.append("| %s | %s | %+.1f KiB | %+.2f KiB | %+.1f KiB | %+d B |"
                         % (subject, mode, (r[1] - r[0]) / 1024, (r[1] - r[0]) / 1024 / n["cycles"],
                            (t[1] - t[0]) / 1024, (t[1] - t[0]) // n["cycles"]))
    lines += ["", "Largest tracemalloc differences for the module, settled cycles:", ""]
    lines += ["    " + entry for entry in memory[("module", "settled")]["top"]] + [""]
    lines += [MEMORY_NOTE, ""]

    # Callgrind.
    if callgrind:
        base = callgrind["toolkit"][0]
        lines += ["## Instructions (callgrind, one process: import, one window built, laid out, destroyed)", "",
                  "*toolkit*: the three tkinter imports and a bare `tk.Tk()`; *floor*: the same plus the "
                  "replayed calls. The difference column is over *toolkit*.", "",
                  "| subject | instructions | over toolkit | over floor |", "|---|---|---|---|"]
        for subject in ("toolkit", "floor", "peer", "module"):
            total = callgrind[subject][0]
            lines.append("| %s | %s | %s | %s |" % (subject, format(total, ","),
                                                   format(total - base, "+,"),
                                                   format(total - callgrind["floor"][0], "+,")))
        lines += ["", "Self instructions by library, module run against peer run:", "",
                  "| library | module | peer | difference |", "|---|---|---|---|"]
        mod_objects, peer_objects = callgrind["module"][1], callgrind["peer"][1]
        merged = {}
        for objects, index in ((mod_objects, 0), (peer_objects, 1)):
            for path, cost in objects.items():
                merged.setdefault(short_object(path), [0, 0])[index] += cost
        ranked = sorted(merged.items(), key=lambda kv: -max(kv[1]))
        shown = ranked[:10] + [kv for kv in ranked[10:] if kv[0] == "DataProcessUi (ours)"]
        for name, (m, p) in shown:
            lines.append("| %s | %s | %s | %s |" % (name, format(m, ","), format(p, ","), format(m - p, "+,")))
        lines.append("")

    lines += ["## Python-side profile of one module construction (cProfile, by own time)", "", "```",
              profile["text"].rstrip(), "```", ""]
    text = "\n".join(lines)
    with open(options.report, "w") as f:
        f.write(text)
    print(text)
    shutil.rmtree(workdir, ignore_errors=True)


def say(message):
    print("bench: " + message, file=sys.stderr, flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "child":
        print(json.dumps(CHILDREN[sys.argv[2]](sys.argv[3:])))
    else:
        main()
