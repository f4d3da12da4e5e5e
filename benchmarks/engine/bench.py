"""The batch tool's benchmark against the peers a user would otherwise pick (not a test).

Generates the data, runs every case as whole processes (interpreter and imports included),
round-robin over the tools in each repetition, checks every tool's outputs cell by cell against
the baseline before its time counts, and writes the results (JSON) and the report (Markdown, a plot).

    python bench.py [--quick] [--reps N] [--groups utf8,gbk,scale,xlsx,window] [--functions F1,...]
                    [--report-only]
    python bench.py --supplement join-memory|two-cores|gbk-large    (added to the results of record)

Our tool runs as `python -m dataprocess` with PYTHONPATH=<DPU_MODULE_DIR>:src.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import shutil
import signal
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

# Miller is Debian's (tools/bench-engine.sh installs it); a machine without it runs the rest.
PEERS = ["csvmod", "polars", "pyarrow", "duckdb", "pandas"] + (["mlr"] if shutil.which("mlr") else [])
FAST_PEERS = ["polars", "pyarrow", "duckdb"]
ALL_FUNCTIONS = list(jobs.FUNCTIONS)
GBK_FUNCTIONS = ["F1", "F2", "F3", "F4L", "F4R", "F5V", "F7"]
# Memory against file size: every streaming function of ours; the fast peers on three of them.
SCALE_FUNCTIONS = ["F1", "F2", "F3", "F4L", "F4R", "F5E", "F5V", "F7"]
SCALE_PEER_FUNCTIONS = ["F1", "F4L", "F5V"]
# A folder of many files: ours with its default threads and with one, the fast peers looping over the files.
FOLDER_FUNCTIONS = ["F1", "F2", "F4L"]
FOLDER_TOOLS = ["ours", "ours1"] + FAST_PEERS + ["floor"]

MODES = {
    # rows of the main file, of the scaling files, of each of the 10 files to merge, of 表2
    "full": {"rows": 1_000_000, "scale": [250_000, 4_000_000], "merge_rows": 100_000, "table2": 100_000,
             "split_rows": 100_000, "reps": 3, "slow": 15.0, "timeout": 600, "xlsx_rows": 100_000,
             "window_runs": 20, "folder": (100, 40_000), "folder_split_rows": 10_000},
    "quick": {"rows": 20_000, "scale": [5_000, 40_000], "merge_rows": 2_000, "table2": 2_000,
              "split_rows": 2_000, "reps": 1, "slow": 15.0, "timeout": 300, "xlsx_rows": 2_000,
              "window_runs": 3, "folder": (10, 2_000), "folder_split_rows": 500},
}


def log(message):
    print(time.strftime("%H:%M:%S"), message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- measuring one process


def measure(argv, env=None, cwd=None, stdout=None, timeout=600):
    """Runs one process to its end: {"wall": s, "rss": MB peak, "status", "error"}.

    The peak comes from GNU time, a small process between us and the measured one: the kernel's
    maximum resident size of a child counts the pages of the process it was forked from, so a child
    forked from this (large) harness would report at least the harness's own size."""
    scratch = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-engine-%d" % os.getpid())
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    with open(scratch + ".err", "wb") as err:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", scratch + ".rss"] + argv, env=env, cwd=cwd,
                                   stdout=out, stderr=err, start_new_session=True)
        # A blocking wait: wait(timeout) polls, in steps of up to 50 ms.
        timer = threading.Timer(timeout, os.killpg, (process.pid, signal.SIGKILL))
        timer.start()
        process.wait()
        wall = time.perf_counter() - start
        timer.cancel()
    if stdout:
        out.close()
    with open(scratch + ".err", "rb") as err:
        error = err.read().decode("utf-8", "replace").strip()
    with open(scratch + ".rss") as f:
        lines = [line.strip() for line in f.read().splitlines() if line.strip()]
    os.remove(scratch + ".err")
    os.remove(scratch + ".rss")
    result = {"wall": wall, "rss": int(lines[-1]) / 1024.0 if lines and lines[-1].isdigit() else None,
              "status": process.returncode}
    if process.returncode != 0:
        # Above the peak, GNU time says how the command ended ("Command terminated by signal 9",
        # "Command exited with non-zero status 3"): for a killed process that is all there is.
        ended = "; ".join(line for line in lines if not line.isdigit())
        result["error"] = "; ".join(part for part in (
            "timed out after %d s" % timeout if wall >= timeout else "",
            ended or "exit status %d" % process.returncode, error[-600:]) if part)
    return result


# ---------------------------------------------------------------- the data


def prepare_data(mode, folder):
    """Makes (once per version of data.py) every input folder of the mode; returns their paths."""
    settings = MODES[mode]
    stamp = hashlib.sha256(open(os.path.join(HERE, "data.py"), "rb").read()).hexdigest()[:12]
    base = os.path.join(folder, "%s-%s" % (mode, stamp))
    inputs = os.path.join(base, "in")
    done = os.path.join(base, "complete")
    sizes = sorted(set([settings["rows"], settings["xlsx_rows"]] + settings["scale"]))
    paths = {"base": base}
    for rows in sizes:
        for encoding in ("utf-8", "gbk"):
            paths[("orders", rows, encoding)] = os.path.join(inputs, "orders-%d-%s" % (rows, encoding), "订单.csv")
    paths["merge"] = os.path.join(inputs, "merge")
    paths["join"] = os.path.join(inputs, "join-%d" % settings["rows"])
    paths["xlsx"] = os.path.join(inputs, "xlsx-%d" % settings["xlsx_rows"], "订单.xlsx")
    files, rows = settings["folder"]
    paths["folder"] = os.path.join(inputs, "folder-%dx%d" % (files, rows))
    if os.path.exists(done):
        if not os.path.isdir(paths["folder"]):
            log("cutting %d files of %d rows from the largest file" % (files, rows))
            cut_folder(paths[("orders", sizes[-1], "utf-8")], paths["folder"], files, rows)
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
        for smaller in sizes[:-1]:
            for encoding in ("utf-8", "gbk"):
                os.makedirs(os.path.dirname(paths[("orders", smaller, encoding)]))
                copy_records(targets[encoding], paths[("orders", smaller, encoding)], smaller)
        data.write_merge_parts(paths["merge"], 10, settings["merge_rows"], keys, pool)
    os.makedirs(paths["join"])
    os.link(paths[("orders", settings["rows"], "utf-8")], os.path.join(paths["join"], "订单表1.csv"))
    data.write_table2(os.path.join(paths["join"], "客户表2.csv"), settings["table2"])
    os.makedirs(os.path.dirname(paths["xlsx"]))
    data.write_xlsx(paths[("orders", settings["xlsx_rows"], "utf-8")], paths["xlsx"])
    cut_folder(paths[("orders", sizes[-1], "utf-8")], paths["folder"], files, rows)
    open(done, "w").close()
    return paths


def cut_folder(source, folder, files, rows):
    """`files` files of `rows` records each, consecutive records of `source`, each with its header."""
    import csv
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    with open(source, encoding="latin-1", newline="") as fin:
        records = csv.reader(fin)
        header = next(records)
        for number in range(files):
            with open(os.path.join(partial, "订单_%03d.csv" % number), "w", encoding="latin-1", newline="") as fout:
                writer = csv.writer(fout, lineterminator="\n")
                writer.writerow(header)
                for _, record in zip(range(rows), records):
                    writer.writerow(record)
    os.rename(partial, folder)


def copy_records(source, target, rows):
    """The header and the first `rows` records of `source` (records may hold line breaks). Read as
    latin-1, which keeps every byte: GBK's bytes never collide with CSV syntax, so this serves both."""
    import csv
    with open(source, encoding="latin-1", newline="") as fin, open(target, "w", encoding="latin-1", newline="") as fout:
        writer = csv.writer(fout, lineterminator="\n")
        for number, record in enumerate(csv.reader(fin)):
            if number > rows:
                break
            writer.writerow(record)


# ---------------------------------------------------------------- the cases


def make_cases(mode, paths, groups, rows=None):
    """The cases of these groups; `rows`: the UTF-8 and GBK groups' file (default: the main size)."""
    settings = MODES[mode]
    rows = rows or settings["rows"]
    cases = []

    def add(group, function, size, encoding, tools):
        if group == "folder":
            inputs = sorted(os.path.join(paths["folder"], name) for name in os.listdir(paths["folder"]))
            table2 = None
        elif function == "F6":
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
                      "table2_bytes": os.path.getsize(table2) if table2 else None,
                      "tools": tools, "split_rows": settings["folder_split_rows" if group == "folder" else "split_rows"]})

    if "utf8" in groups:
        for function in ALL_FUNCTIONS:
            # F1 and the joins on one thread too: the joins' memory is judged against streaming
            # on as many threads as they had.
            ours = ["ours", "ours1"] if function in ("F1", "F8L", "F8I") else ["ours"]
            add("utf8", function, rows, "utf-8", ours + PEERS + ["floor"])
    if "gbk" in groups:
        for function in GBK_FUNCTIONS:
            add("gbk", function, rows, "gbk", ["ours"] + PEERS + ["floor"])
    if "folder" in groups:
        for function in FOLDER_FUNCTIONS:
            add("folder", function, settings["folder"][1], "utf-8", FOLDER_TOOLS)
    if "scale" in groups:
        for size in settings["scale"]:
            for function in SCALE_FUNCTIONS:
                tools = ["ours"] + (FAST_PEERS if function in SCALE_PEER_FUNCTIONS else []) + ["floor"]
                add("scale", function, size, "utf-8", tools)
    return cases


# Measurements added to a run of record without running it again, each in a process of its own
# (pinned as it needs): the joins' peak memory beside streaming of the same file, and
# every function with one thread and with the default threads, on two cores.
SUPPLEMENTS = {
    "join-memory": {"F1": ["ours", "ours1"], "F8L": ["ours", "ours1"], "F8I": ["ours", "ours1"]},
    "two-cores": {function: ["ours", "ours1"] for function in ALL_FUNCTIONS},
    # The GBK functions on the largest file against the fast peers (the file-size group is UTF-8).
    "gbk-large": {function: ["ours"] + FAST_PEERS for function in GBK_FUNCTIONS},
}


def supplement_cases(name, mode, paths):
    if name == "gbk-large":
        made = make_cases(mode, paths, {"gbk"}, rows=max(MODES[mode]["scale"]))
    else:
        made = make_cases(mode, paths, {"utf8"})
    cases = [case for case in made if case["function"] in SUPPLEMENTS[name]]
    for case in cases:
        case["tools"] = SUPPLEMENTS[name][case["function"]]
    return cases


def run_supplement(name, mode, paths, work, reps, results_path):
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    cases = supplement_cases(name, mode, paths)
    started = time.time()
    run_cases(cases, mode, work, reps)
    results.setdefault("supplements", {})[name] = {
        "versions": versions(), "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "reps": reps,
        "seconds": time.time() - started, "cases": cases}
    with open(results_path, "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False, indent=1)
    log("%s added to %s (%.0f s)" % (name, results_path, time.time() - started))


def job_of(case, out):
    return {"function": case["function"], "inputs": case["inputs"], "table2": case["table2"], "out": out,
            "encoding": case["encoding"], "split_rows": case["split_rows"],
            # A folder's files one after another in one process, as a user of a library loops.
            "each": case["group"] == "folder"}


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
    if tool in ("ours", "ours1"):
        report_path = os.path.join(out, ".report.json")
        argv = [sys.executable, "-m", "dataprocess"] + jobs.our_arguments(
            case["function"], case["source"], out, job["split_rows"]) + (["--threads", "1"] if tool == "ours1" else [])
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


# ---------------------------------------------------------------- XLSX


def run_xlsx(mode, paths, work, reps):
    """Reading and writing a sheet of text cells: ours against the libraries, whole processes.
    Reading: the peers turn every cell into a Python string; ours classifies on a value no row has,
    which reads every cell and writes nothing. Writing: the CSV of the same rows into one sheet."""
    settings = MODES[mode]
    rows = settings["xlsx_rows"]
    csv_path = paths[("orders", rows, "utf-8")]
    peer_script = os.path.join(HERE, "xlsx_peers.py")
    expected = json.loads(subprocess.run([sys.executable, peer_script, "digest", csv_path], stdout=subprocess.PIPE,
                                         check=True).stdout)
    jobs_of = {"read": ["ours", "calamine", "fastexcel", "openpyxl"],
               "write": ["ours", "rustpy-xlsxwriter", "xlsxwriter", "pyexcelerate"]}
    runs = {(job, tool): [] for job, tools in jobs_of.items() for tool in tools}
    checks, failed = {}, {}
    shutil.rmtree(work, ignore_errors=True)
    for rep in range(reps):
        for job, names in jobs_of.items():
            shift = rep % len(names)
            for tool in names[shift:] + names[:shift]:
                key = (job, tool)
                if key in failed or (rep > 0 and runs[key] and runs[key][0]["wall"] > settings["slow"]):
                    continue
                out = os.path.join(work, job, tool)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                stdout = os.path.join(out, ".stdout")
                if tool == "ours":
                    if job == "read":
                        argv = ["classify", os.path.dirname(paths["xlsx"]), "--type", "xlsx", "--column",
                                jobs.CLASSIFY_COLUMN, "--values", "没有这个城市"]
                    else:
                        argv = ["columns", os.path.dirname(csv_path), "--names", ",".join(data.HEADER), "--xlsx"]
                    argv = [sys.executable, "-m", "dataprocess"] + argv + ["--out", out, "--yes", "--quiet", "--json"]
                    result = measure(argv, env=our_environment(), stdout=stdout, timeout=settings["timeout"])
                elif job == "read":
                    result = measure([sys.executable, peer_script, "read", tool, paths["xlsx"]], stdout=stdout,
                                     timeout=settings["timeout"])
                else:
                    result = measure([sys.executable, peer_script, "write", tool, csv_path,
                                      os.path.join(out, "订单.xlsx")], timeout=settings["timeout"])
                if "error" in result:
                    failed[key] = result["error"]
                    log("xlsx %s %s: FAILED %s" % (job, tool, result["error"][-300:]))
                    continue
                runs[key].append({"wall": result["wall"], "rss": result["rss"]})
                log("xlsx %s %s: %.2f s, %.0f MB" % (job, tool, result["wall"], result["rss"]))
                if rep == 0:
                    checks[key] = check_xlsx(job, tool, out, stdout, expected, peer_script, rows)
                    if checks[key] != "equal":
                        log("xlsx %s %s: %s" % (job, tool, checks[key]))
    return {"rows": rows, "runs": {"%s/%s" % key: value for key, value in runs.items()},
            "checks": {"%s/%s" % key: value for key, value in checks.items()},
            "failed": {"%s/%s" % key: value for key, value in failed.items()}, "jobs": jobs_of, "reps": reps}


def check_xlsx(job, tool, out, stdout, expected, peer_script, rows):
    """"equal" when the tool read or wrote every cell of the source; otherwise what differs."""
    if tool == "ours":
        with open(stdout, encoding="utf-8") as f:
            summary = json.load(f)
        if not summary.get("ok"):
            return "not ok: %s" % summary
        if job == "read":
            read = sum(f.get("rows_in") or 0 for f in summary["files"])
            return "equal" if read == rows else "read %d rows of %d" % (read, rows)
        written = summary["outputs"]
    elif job == "read":
        with open(stdout, encoding="utf-8") as f:
            got = json.load(f)
        return "equal" if got == expected else "read %s, expected %s" % (got, expected)
    else:
        written = [os.path.join(out, "订单.xlsx")]
    if len(written) != 1:
        return "%d outputs" % len(written)
    got = json.loads(subprocess.run([sys.executable, peer_script, "digest", written[0]], stdout=subprocess.PIPE,
                                    check=True).stdout)
    return "equal" if got == expected else "read back %s, expected %s" % (got, expected)


# ---------------------------------------------------------------- the window


def run_window(runs):
    """`dataprocess gui` to its first drawn window against the window module alone, both whole
    processes under Xvfb, interleaved. Our host's main loop is replaced by one update(), which draws
    the window and returns, so that the process then exits."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from xdisplay import start_xvfb
    server = start_xvfb()
    home = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-engine-home")
    os.makedirs(home, exist_ok=True)
    env = our_environment()
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    commands = {
        "module": [sys.executable, "-c", "import DataProcessUi; w = DataProcessUi.MyFrame(); w.update()"],
        "ours": [sys.executable, "-c", "import runpy, sys, tkinter\n"
                 "tkinter.Misc.mainloop = lambda self, n=0: self.update()\n"
                 "sys.argv = ['dataprocess', 'gui']\n"
                 "runpy.run_module('dataprocess', run_name='__main__', alter_sys=True)"],
    }
    times = {name: [] for name in commands}
    errors = {}
    try:
        for index in range(runs):
            for name in (list(commands) if index % 2 == 0 else list(commands)[::-1]):
                result = measure(commands[name], env=env, timeout=60)
                if "error" in result:
                    errors[name] = result["error"]
                else:
                    times[name].append(result["wall"])
    finally:
        server.terminate()
        server.wait()
    import statistics
    found = {name: statistics.median(values) if values and name not in errors else None
             for name, values in times.items()}
    note = ("Whole processes under Xvfb, %d interleaved runs each, median: the window module alone "
            "(`python -c \"import DataProcessUi; w = DataProcessUi.MyFrame(); w.update()\"`) %s; `dataprocess gui` "
            "with its main loop replaced by one `update()` %s." % (
                runs, "%.0f ms" % (found["module"] * 1000) if found["module"] else "failed",
                "%.0f ms" % (found["ours"] * 1000) if found["ours"] else "failed: " + errors.get("ours", "")[-300:]))
    return {"module": found["module"], "ours": found["ours"], "times": times, "errors": errors, "note": note}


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
    # The cores this run may use (taskset narrows them), not the machine's.
    found["cores"] = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    found["affinity"] = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    found["machine_cores"] = os.cpu_count()
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            universal_newlines=True)
    found["commit"] = commit.stdout.strip()
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small data, one repetition: a smoke run")
    parser.add_argument("--reps", type=int, help="repetitions (default: 3, quick 1)")
    parser.add_argument("--groups", default="utf8,gbk,scale,xlsx,window")
    parser.add_argument("--functions", help="only these functions of the CSV groups (e.g. F8L,F8I)")
    parser.add_argument("--peers", help="only these peers (e.g. csvmod,polars,pyarrow,duckdb)")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-engine"),
                        help="folder for the generated data and the outputs")
    parser.add_argument("--results", help="results JSON (default: benchmarks/engine-results[-quick].json)")
    parser.add_argument("--report", help="report (default: benchmarks/engine-REPORT.md; quick: in --data)")
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from the results")
    parser.add_argument("--supplement", choices=sorted(SUPPLEMENTS),
                        help="run only this measurement, add it to the results and print its report rows")
    args = parser.parse_args(argv)
    mode = "quick" if args.quick else "full"
    bench_dir = os.path.dirname(HERE)
    results_path = args.results or (os.path.join(args.data, "engine-results-quick.json") if args.quick
                                    else os.path.join(bench_dir, "engine-results.json"))
    report_path = args.report or (os.path.join(args.data, "engine-REPORT-quick.md") if args.quick
                                  else os.path.join(bench_dir, "engine-REPORT.md"))
    if args.supplement:
        # The report is left as it is (it may hold sections of several runs); its new rows are printed,
        # and --report-only rewrites it whole from the results.
        run_supplement(args.supplement, mode, prepare_data(mode, args.data), os.path.join(args.data, "work"),
                       args.reps or MODES[mode]["reps"], results_path)
        with open(results_path, encoding="utf-8") as f:
            print(report.supplement_text(json.load(f), args.supplement))
        return
    if not args.report_only:
        groups = set(args.groups.split(","))
        if args.peers:
            PEERS[:] = [peer for peer in PEERS if peer in args.peers.split(",")]
        paths = prepare_data(mode, args.data)
        cases = make_cases(mode, paths, groups)
        if args.functions:
            cases = [case for case in cases if case["function"] in args.functions.split(",")]
        started = time.time()
        results = {"mode": mode, "versions": versions(), "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                   "reps": args.reps or MODES[mode]["reps"], "settings": MODES[mode]}
        run_cases(cases, mode, os.path.join(args.data, "work"), results["reps"])
        results["cases"] = cases
        if "xlsx" in groups:
            results["xlsx"] = run_xlsx(mode, paths, os.path.join(args.data, "work-xlsx"), results["reps"])
        if "window" in groups:
            results["window"] = run_window(MODES[mode]["window_runs"])
        results["seconds"] = time.time() - started
        with open(results_path, "w", encoding="utf-8") as f:
            json.dump(results, f, ensure_ascii=False, indent=1)
        log("results in %s (%.0f s)" % (results_path, results["seconds"]))
    # The README's section follows the report of record only: a full run into the default files.
    readme = os.path.join(ROOT, "README.md") if not (args.quick or args.report or args.results) else None
    report.write(results_path, report_path, readme)
    log("report in %s" % report_path)


if __name__ == "__main__":
    main()
