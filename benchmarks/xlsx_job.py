"""One XLSX -> CSV job through the core's run (verb `copy`, the run scanning the sheet itself), or
the same job on a CSV file, timed in this process: run it under /usr/bin/time -v for the peak RSS.

    python benchmarks/xlsx_job.py WORKBOOK.xlsx OUT.csv [--threads 4] [--one-pass]
    python benchmarks/xlsx_job.py ROWS.csv OUT.csv [--threads 4]

With --one-pass, a sheet that proves other than its first rows told is read again as the caller
of `one_pass` does (the output rewritten); the time includes that.
"""
import argparse
import time

from dataprocess import _core


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--one-pass", action="store_true")
    args = parser.parse_args()
    if args.source.endswith(".xlsx"):
        source = {"path": args.source, "sheet": 0, "total": 0}
    else:
        source = {"path": args.source, "encoding": "utf-8", "separator": ","}
    plan = {"inputs": [source], "output": {"open": lambda key: args.out}, "verb": "copy", "threads": args.threads}
    started = time.perf_counter()
    read_again = False
    try:
        counts = _core.run(dict(plan, one_pass=args.one_pass))
    except _core.ReadAgain:
        read_again = True
        counts = _core.run(plan)
    print("%.3f s, %d rows%s" % (time.perf_counter() - started, counts["rows_in"], ", read again" if read_again else ""))


if __name__ == "__main__":
    main()
