"""The batch tool's benchmark against the peers a user would otherwise pick (not a test).

Generates the data, runs every case as whole processes (interpreter and imports included),
round-robin over the tools in each repetition, checks every tool's outputs cell by cell against
the baseline before its time counts, and writes the results (JSON) and the report (Markdown, a plot).

    python bench.py [--quick] [--reps N] [--groups utf8,gbk,scale,xlsx,window] [--report-only]

Our tool runs as `python -m dataprocess` with PYTHONPATH=<DPU_MODULE_DIR>:src.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import data  # noqa: E402
import jobs  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402
import verify  # noqa: E402

PEERS = ["csvmod", "polars", "pyarrow", "duckdb", "pandas", "mlr"]
FAST_PEERS = ["polars", "pyarrow", "duckdb"]
ALL_FUNCTIONS = list(jobs.FUNCTIONS)
GBK_FUNCTIONS = ["F1", "F2", "F3", "F4L", "F4R", "F5V", "F7"]
# Memory against file size: every streaming function of ours; the fast peers on three of them.
SCALE_FUNCTIONS = ["F1", "F2", "F3", "F4L", "F4R", "F5E", "F5V", "F7"]
SCALE_PEER_FUNCTIONS = ["F1", "F4L", "F5V"]

MODES = {
    # rows of the main file, of the scaling files, of each of the 10 files to merge, of 表2
    "full": {"rows": 1_000_000, "scale": [250_000, 4_000_000], "merge_rows": 100_000, "table2": 100_000,
             "split_rows": 100_000, "reps": 3, "slow": 15.0, "timeout": 600, "xlsx_rows": 100_000,
             "window_runs": 20},
    "quick": {"rows": 20_000, "scale": [5_000, 40_000], "merge_rows": 2_000, "table2": 2_000,
              "split_rows": 2_000, "reps": 1, "slow": 15.0, "timeout": 300, "xlsx_rows": 2_000,
              "window_runs": 3},
}


def log(message):
    print(time.strftime("%H:%M:%S"), message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- measuring one process


def measure(argv, env=None, cwd=None, stdout=None, timeout=600):
    """Runs one process to its end: {"wall": s, "rss": MB peak, "status", "error"}. The peak is the
    kernel's maximum resident size of the process and the children it waited for (wait4)."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    err_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-engine-%d.err" % os.getpid())
    with open(err_path, "wb") as err:
        start = time.perf_counter()
        process = subprocess.Popen(argv, env=env, cwd=cwd, stdout=out, stderr=err)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8
    if stdout:
        out.close()
    with open(err_path, "rb") as err:
        error = err.read().decode("utf-8", "replace").strip()
    os.remove(err_path)
    result = {"wall": wall, "rss": usage.ru_maxrss / 1024.0, "status": process.returncode}
    if process.returncode != 0:
        result["error"] = ("timed out after %d s; " % timeout if wall >= timeout else "") + error[-600:]
    return result


# ---------------------------------------------------------------- the data


def prepare_data(mode, folder):
    """Makes (once per version of data.py) every input folder of the mode; returns their paths."""
    settings = MODES[mode]
    stamp = hashlib.sha256(open(os.path.join(HERE, "data.py"), "rb").read()).hexdigest()[:12]
    base = os.path.join(folder, "%s-%s" % (mode, stamp))
    inputs = os.path.join(base, "in")
    done = os.path.join(base, "complete")
    sizes = sorted(set([settings["rows"]] + settings["scale"]))
    paths = {"base": base}
    for rows in sizes:
        for encoding in ("utf-8", "gbk"):
            paths[("orders", rows, encoding)] = os.path.join(inputs, "orders-%d-%s" % (rows, encoding), "订单.csv")
    paths["merge"] = os.path.join(inputs, "merge")
    paths["join"] = os.path.join(inputs, "join-%d" % settings["rows"])
    if os.path.exists(done):
        return paths
    shutil.rmtree(base, ignore_errors=True)
    log("generating the data in %s" % base)
    keys = data.key_space(settings["table2"])
    from multiprocessing import Pool
    with Pool(os.cpu_count()) as pool:
        largest = sizes[-1]
        targets = {encoding: paths[("orders", largest, encoding)] for encoding in ("utf-8", "gbk")}
        for path in targets.values():
            os.makedirs(os.path.dirname(path))
        data.write_orders(targets, largest, keys, pool)
        for rows in sizes[:-1]:
            for encoding in ("utf-8", "gbk"):
                os.makedirs(os.path.dirname(paths[("orders", rows, encoding)]))
                copy_records(targets[encoding], paths[("orders", rows, encoding)], rows)
        data.write_merge_parts(paths["merge"], 10, settings["merge_rows"], keys, pool)
    os.makedirs(paths["join"])
    os.link(paths[("orders", settings["rows"], "utf-8")], os.path.join(paths["join"], "订单表1.csv"))
    data.write_table2(os.path.join(paths["join"], "客户表2.csv"), settings["table2"])
    open(done, "w").close()
    return paths


def copy_records(source, target, rows):
    """The header and the first `rows` records of `source` (records may hold line breaks)."""
    import csv
    with open(source, encoding="latin-1", newline="") as fin, open(target, "w", encoding="latin-1", newline="") as fout:
        writer = csv.writer(fout, lineterminator="\n")
        for number, record in enumerate(csv.reader(fin)):
            if number > rows:
                break
            writer.writerow(record)


# ---------------------------------------------------------------- the cases


def make_cases(mode, paths, groups):
    settings = MODES[mode]
    rows = settings["rows"]
    cases = []

    def add(group, function, size, encoding, tools):
        if function == "F6":
            inputs = sorted(os.path.join(paths["merge"], name) for name in os.listdir(paths["merge"]))
            table2 = None
        elif function in ("F8L", "F8I"):
            inputs, table2 = [os.path.join(paths["join"], "订单表1.csv")], os.path.join(paths["join"], "客户表2.csv")
        else:
            inputs, table2 = [paths[("orders", size, encoding)]], None
        cases.append({"id": "%s-%s-%d-%s" % (group, function, size, encoding), "group": group,
                      "function": function, "rows": size, "encoding": encoding, "inputs": inputs,
                      "table2": table2, "source": os.path.dirname(inputs[0]),
                      "input_bytes": sum(os.path.getsize(p) for p in inputs + ([table2] if table2 else [])),
                      "tools": tools})

    if "utf8" in groups:
        for function in ALL_FUNCTIONS:
            add("utf8", function, rows, "utf-8", ["ours"] + PEERS + ["floor"])
    if "gbk" in groups:
        for function in GBK_FUNCTIONS:
            add("gbk", function, rows, "gbk", ["ours"] + PEERS + ["floor"])
    if "scale" in groups:
        for size in settings["scale"]:
            for function in SCALE_FUNCTIONS:
                tools = ["ours"] + (FAST_PEERS if function in SCALE_PEER_FUNCTIONS else []) + ["floor"]
                add("scale", function, size, "utf-8", tools)
    return cases


def job_of(case, out):
    return {"function": case["function"], "inputs": case["inputs"], "table2": case["table2"], "out": out,
            "encoding": case["encoding"], "split_rows": MODES[case["mode"]]["split_rows"]}


def our_environment():
    env = dict(os.environ)
    module_dir = os.environ.get("DPU_MODULE_DIR") or os.path.join(ROOT, "build", "%d.%d" % sys.version_info[:2])
    env["PYTHONPATH"] = os.pathsep.join([module_dir, os.path.join(ROOT, "src")])
    return env


def run_tool(tool, case, out, sizes):
    """One run of one tool on one case: the measurement and the output files it wrote."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    timeout = MODES[case["mode"]]["timeout"]
    job = job_of(case, out)
    if tool == "ours":
        report_path = os.path.join(out, ".report.json")
        argv = [sys.executable, "-m", "dataprocess"] + jobs.our_arguments(
            case["function"], case["source"], out, job["split_rows"])
        result = measure(argv, env=our_environment(), stdout=report_path, timeout=timeout)
        outputs = []
        try:
            with open(report_path, encoding="utf-8") as f:
                summary = json.load(f)
            outputs = summary.get("outputs", [])
            if not summary.get("ok"):
                result.setdefault("error", "; ".join(
                    "%s: %s" % (os.path.basename(f["input"]), f.get("message")) for f in summary.get("files", [])
                    if f.get("status") != "done"))
        except (OSError, ValueError) as error:
            result.setdefault("error", "no JSON report (%s)" % error)
        return result, outputs
    if tool == "floor":
        decode = case["encoding"] if case["encoding"] != "utf-8" and case["function"] == "F4R" else None
        floor_job = {"inputs": case["inputs"] + ([case["table2"]] if case["table2"] else []), "out": out,
                     "sizes": sizes, "decode": decode}
        return measure([sys.executable, os.path.join(HERE, "floor.py"), json.dumps(floor_job)], timeout=timeout), []
    if tool == "mlr":
        argv, stdout, cwd = peers.mlr_command(job)
        result = measure(argv, cwd=cwd, stdout=stdout, timeout=timeout)
    else:
        result = measure([sys.executable, os.path.join(HERE, "peers.py"), tool, json.dumps(job)], timeout=timeout)
    outputs = sorted(os.path.join(out, name) for name in os.listdir(out) if not name.startswith("."))
    return result, outputs


def run_cases(cases, mode, work, reps):
    settings = MODES[mode]
    for case in cases:
        case["mode"] = mode
        case["runs"] = {tool: [] for tool in case["tools"]}
        case["failed"], case["verified"], case["output_bytes"] = {}, {}, {}
    shutil.rmtree(work, ignore_errors=True)
    for rep in range(reps):
        for case in cases:
            tools = [t for t in case["tools"] if t != "floor"]
            shift = rep % len(tools)
            order = tools[shift:] + tools[:shift] + (["floor"] if "floor" in case["tools"] else [])
            outputs = {}
            for tool in order:
                if tool in case["failed"] or (rep > 0 and tool in case["once"]):
                    continue
                out = os.path.join(work, case["id"], tool)
                if tool == "floor" and rep == 0:
                    # As many bytes as our outputs hold (the baseline's while ours is missing).
                    sizing = outputs.get("ours") or outputs.get(baseline_of(case)) or []
                    case["floor_sizes"] = [os.path.getsize(f) for f in sizing]
                result, files = run_tool(tool, case, out, case.get("floor_sizes", []))
                if "error" in result:
                    case["failed"][tool] = result["error"]
                    log("%s %s: FAILED %s" % (case["id"], tool, result["error"][-300:]))
                    continue
                case["runs"][tool].append({"wall": result["wall"], "rss": result["rss"]})
                log("%s %s: %.2f s, %.0f MB" % (case["id"], tool, result["wall"], result["rss"]))
                outputs[tool] = files
                if rep > 0:
                    shutil.rmtree(out)
            if rep == 0:
                check_outputs(case, outputs)
                case["once"] = {t for t, runs in case["runs"].items() if runs and runs[0]["wall"] > settings["slow"]}
                shutil.rmtree(os.path.join(work, case["id"]), ignore_errors=True)
    for case in cases:
        case["once"] = sorted(case.get("once", ()))


def baseline_of(case):
    """The reference every output is compared with: the csv module's plain streaming code where it
    runs, otherwise ours (checked against the csv module on the 1M-row file)."""
    for tool in ("csvmod", "ours"):
        if tool in case["tools"] and tool not in case["failed"]:
            return tool
    return None


def check_outputs(case, outputs):
    """Compares every tool's outputs with the baseline's, in parallel (no timed run is going on)."""
    baseline = baseline_of(case)
    if baseline is None or baseline not in outputs:
        for tool in outputs:
            case["verified"][tool] = "not checked: no baseline ran"
        return
    case["baseline"] = baseline
    for tool, files in outputs.items():
        case["output_bytes"][tool] = sum(os.path.getsize(f) for f in files)
    with concurrent.futures.ProcessPoolExecutor(os.cpu_count()) as pool:
        checks = {tool: pool.submit(verify.compare, case["function"], case["encoding"], outputs[baseline], files)
                  for tool, files in outputs.items() if tool not in (baseline, "floor")}
        for tool, check in checks.items():
            difference = check.result()
            case["verified"][tool] = difference
            if difference:
                log("%s %s: output DIFFERS from %s: %s" % (case["id"], tool, baseline, difference))


# ---------------------------------------------------------------- versions


def versions():
    probe = ("import importlib, json\n"
             "names = ['polars', 'pyarrow', 'duckdb', 'pandas', 'numpy', 'python_calamine', 'fastexcel', "
             "'openpyxl', 'xlsxwriter', 'rustpy_xlsxwriter', 'pyexcelerate', 'matplotlib']\n"
             "out = {}\n"
             "for name in names:\n"
             "    try:\n"
             "        from importlib import metadata\n"
             "        out[name] = metadata.version(name.replace('_', '-'))\n"
             "    except Exception as error:\n"
             "        out[name] = None\n"
             "print(json.dumps(out))\n")
    found = json.loads(subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True).stdout)
    mlr = shutil.which("mlr")
    found["mlr"] = subprocess.run([mlr, "--version"], stdout=subprocess.PIPE, universal_newlines=True).stdout.split()[-1] if mlr else None
    found["python"] = platform.python_version()
    found["cores"] = os.cpu_count()
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            universal_newlines=True)
    found["commit"] = commit.stdout.strip()
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small data, one repetition: a smoke run")
    parser.add_argument("--reps", type=int, help="repetitions (default: 3, quick 1)")
    parser.add_argument("--groups", default="utf8,gbk,scale,xlsx,window")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-engine"),
                        help="folder for the generated data and the outputs")
    parser.add_argument("--results", help="results JSON (default: benchmarks/engine-results[-quick].json)")
    parser.add_argument("--report", help="report (default: benchmarks/engine-REPORT.md; quick: in --data)")
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from the results")
    args = parser.parse_args(argv)
    mode = "quick" if args.quick else "full"
    bench_dir = os.path.dirname(HERE)
    results_path = args.results or (os.path.join(args.data, "engine-results-quick.json") if args.quick
                                    else os.path.join(bench_dir, "engine-results.json"))
    report_path = args.report or (os.path.join(args.data, "engine-REPORT-quick.md") if args.quick
                                  else os.path.join(bench_dir, "engine-REPORT.md"))
    if not args.report_only:
        groups = set(args.groups.split(","))
        paths = prepare_data(mode, args.data)
        cases = make_cases(mode, paths, groups)
        started = time.time()
        results = {"mode": mode, "versions": versions(), "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                   "reps": args.reps or MODES[mode]["reps"], "settings": MODES[mode]}
        run_cases(cases, mode, os.path.join(args.data, "work"), results["reps"])
        results["cases"] = cases
        results["seconds"] = time.time() - started
        with open(results_path, "w", encoding="utf-8") as f:
            json.dump(results, f, ensure_ascii=False, indent=1)
        log("results in %s (%.0f s)" % (results_path, results["seconds"]))
    report.write(results_path, report_path)
    log("report in %s" % report_path)


if __name__ == "__main__":
    main()
