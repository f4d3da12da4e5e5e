"""Pure tkinter, nothing of DataProcessUi: resident size grows while windows are built and
destroyed without their events ever being handled, and stops growing once they are.

    DISPLAY=... python benchmarks/event_backlog.py [cycles]

Each case runs in a fresh process: a window of ten ttk buttons, built, laid out with
update_idletasks() and destroyed, either in a new Tk (a new Tcl interpreter) each cycle or as a
Toplevel of one Tk kept for the whole run, and with or without update() before destroy(). It
prints the growth of resident size per cycle and how many window events per cycle were still
waiting at the end (handled one by one with Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)).
"""
import ctypes
import os
import subprocess
import sys
import tkinter
import tkinter.ttk

TCL_DONT_WAIT, TCL_WINDOW_EVENTS = 1 << 1, 1 << 2


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1024


def case(interpreter, handle_events, cycles):
    shared = tkinter.Tk() if interpreter == "one" else None

    def cycle():
        window = tkinter.Toplevel(shared) if shared else tkinter.Tk()
        for _ in range(10):
            tkinter.ttk.Button(window, text="x").pack()
        window.update_idletasks()
        if handle_events:
            window.update()
        window.destroy()
    for _ in range(50):
        cycle()
    start = rss_kib()
    for _ in range(cycles):
        cycle()
    growth = (rss_kib() - start) / cycles
    tcl = ctypes.PyDLL("libtcl%s.so" % tkinter.TclVersion)
    waiting = 0
    while tcl.Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT):
        waiting += 1
    print("| %s | %s | %+.1f KiB | %.1f |" % ("new `Tk()` each cycle" if interpreter == "new" else "one `Tk()`, a `Toplevel` each cycle",
                                           "yes" if handle_events else "no", growth, waiting / (cycles + 50)))


def main():
    cycles = sys.argv[1] if len(sys.argv) > 1 else "300"
    print("%s cycles after 50 warm-up\n" % cycles)
    print("| interpreter | `update()` before `destroy()` | RSS per cycle | window events left waiting, per cycle |")
    print("|---|---|---|---|")
    for interpreter in ("new", "one"):
        for handle in ("no", "yes"):
            subprocess.run([sys.executable, os.path.abspath(__file__), "case", interpreter, handle, cycles], check=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "case":
        case(sys.argv[2], sys.argv[3] == "yes", int(sys.argv[4]))
    else:
        main()
