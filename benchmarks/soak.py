"""Prints the memory soak's figures as a Markdown table: the workload of tests/test_soak.py (window
cycles driven through every binding, then direct hook calls of every argument shape), measured
after a warm-up, with tracemalloc on. Also prints the resident-memory cost per cycle of a bare
tkinter.Tk() for comparison. Runs its own Xvfb.

    DPU_MODULE_DIR=build/3.8 .venv/3.8/bin/python benchmarks/soak.py [cycles] [calls]
"""
import os
import sys
import tracemalloc

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.environ.get("DPU_MODULE_DIR") or os.path.join(ROOT, "build", "%d.%d" % sys.version_info[:2]),
                os.path.join(ROOT, "tests")]


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    from xdisplay import start_xvfb

    server = start_xvfb()
    try:
        import gc
        import tkinter

        import test_soak

        rounds = test_soak.rounds_for(calls)
        test_soak.measure(test_soak.WARMUP_CYCLES, max(1, rounds // 20))
        tracemalloc.start()
        f = test_soak.measure(cycles, rounds)
        tracemalloc.stop()

        gc.collect()
        bare_before = test_soak.rss_bytes()
        for _ in range(cycles):
            root = tkinter.Tk()
            root.update_idletasks()
            root.destroy()
        gc.collect()
        bare = (test_soak.rss_bytes() - bare_before) / cycles
    finally:
        server.terminate()
        server.wait()

    kib = lambda n: "%.1f KiB" % (n / 1024)
    print("| phase | work | traced memory before → after | resident size before → after |")
    print("|---|---|---|---|")
    print("| window cycles | %d windows built, %d events fired, destroyed | %s → %s | %s → %s (%s a cycle) |" % (
        f["cycles"], f["events"], kib(f["traced_before"]), kib(f["traced_cycled"]),
        kib(f["rss_before"]), kib(f["rss_cycled"]), kib((f["rss_cycled"] - f["rss_before"]) / f["cycles"])))
    print("| hook calls | %d calls, %d refused with TypeError | %s → %s | %s → %s |" % (
        f["calls"], f["refused"], kib(f["traced_cycled"]), kib(f["traced_called"]),
        kib(f["rss_cycled"]), kib(f["rss_called"])))
    print("| last window destroyed | windows still alive: %d | → %s | → %s |" % (
        f["alive"], kib(f["traced_after"]), kib(f["rss_after"])))
    print("| bare `tkinter.Tk()` cycles, for comparison | %d | | %s a cycle |" % (cycles, kib(bare)))


if __name__ == "__main__":
    main()
