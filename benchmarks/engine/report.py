"""The benchmark's report: Markdown tables, the targets with their ratios, and the scaling plot,
written from the results JSON (so that it can be rewritten without running anything again)."""
import json
import os
import statistics

import jobs

PEER_COLUMNS = ["csvmod", "polars", "pyarrow", "duckdb", "pandas", "mlr"]
SCALE_TOOLS = ["ours", "polars", "pyarrow", "duckdb", "floor"]
HERE = os.path.dirname(os.path.abspath(__file__))
ANALYSIS = os.path.join(HERE, "analysis.md")


def median(case, tool, key="wall"):
    """The median of the tool's runs, or None when it failed, differed from the baseline or is absent."""
    runs = case["runs"].get(tool) or []
    if not runs or tool in case["failed"] or case["verified"].get(tool):
        return None
    return statistics.median(run[key] for run in runs)


def cell(case, tool, key="wall"):
    if tool not in case["tools"]:
        return ""
    if tool in case["failed"]:
        return "failed"
    if case["verified"].get(tool):
        return "differs"
    value = median(case, tool, key)
    if value is None:
        return ""
    text = ("%.2f" % value) if key == "wall" else ("%.0f" % value)
    return text + ("*" if tool in case.get("once", ()) else "")


def fastest_peer(case, key="wall"):
    """(tool, value) of the best peer that produced the baseline's cells."""
    measured = [(median(case, t, key), t) for t in PEER_COLUMNS if t in case["tools"]]
    measured = [(v, t) for v, t in measured if v is not None]
    if not measured:
        return None, None
    value, tool = min(measured)
    return tool, value


def ratio(a, b):
    return "" if a is None or b is None or b == 0 else "%.2f" % (a / b)


def megabytes(n):
    return "%.0f MB" % (n / 1e6) if n >= 10e6 else "%.1f MB" % (n / 1e6)


def function_table(cases, key):
    tools = ["ours", "floor"] + PEER_COLUMNS
    unit = "s" if key == "wall" else "MB"
    head = "| function | input | " + " | ".join(tools) + " | ours / fastest peer | ours / floor |"
    lines = [head, "|" + "---|" * 2 + "---:|" * (len(tools) + 2)]
    for case in cases:
        peer, best = fastest_peer(case, key)
        ours = median(case, "ours", key)
        lines.append("| %s | %s | %s | %s | %s |" % (
            jobs.title(case["function"]), megabytes(case["input_bytes"]),
            " | ".join(cell(case, t, key) for t in tools),
            ("%s (%s)" % (ratio(ours, best), peer)) if peer and ours is not None else "",
            ratio(ours, median(case, "floor", key)) if key == "wall" else ""))
    return "\n".join(lines) + "\n\n(%s; median of the runs)" % unit


def cores_phrase(versions):
    if versions.get("affinity"):
        return "pinned with `taskset -c %s` to %d of the machine's %s cores" % (
            cores_text(versions["affinity"]), versions["cores"], versions.get("machine_cores", "?"))
    return "%d cores" % versions["cores"]


def cores_text(cores):
    """0,1,2,5 → 0-2,5"""
    runs = []
    for core in cores:
        if runs and core == runs[-1][1] + 1:
            runs[-1][1] = core
        else:
            runs.append([core, core])
    return ",".join("%d-%d" % (a, b) if b > a else "%d" % a for a, b in runs)


FOLDER_TOOLS = ["ours", "ours1", "polars", "pyarrow", "duckdb", "floor"]


def folder_table(cases):
    head = ("| function | input | " + " | ".join(FOLDER_TOOLS) +
            " | ours / fastest peer | ours / floor | ours / ours1 |")
    lines = [head, "|---|---|" + "---:|" * (len(FOLDER_TOOLS) + 3)]
    for case in cases:
        peer, best = fastest_peer(case)
        ours = median(case, "ours")
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            jobs.title(case["function"]), megabytes(case["input_bytes"]),
            " | ".join(cell(case, t) for t in FOLDER_TOOLS),
            ("%s (%s)" % (ratio(ours, best), peer)) if peer and ours is not None else "",
            ratio(ours, median(case, "floor")), ratio(ours, median(case, "ours1"))))
    return "\n".join(lines) + "\n\n(s; median of the runs)"


def scale_table(cases):
    sizes = sorted({case["rows"] for case in cases})
    functions = [f for f in jobs.FUNCTIONS if any(c["function"] == f for c in cases)]
    head = "| function | tool | " + " | ".join("%d rows" % s for s in sizes) + " | largest / smallest (RSS) |"
    lines = [head, "|---|---|" + "---:|" * (len(sizes) + 1)]
    for function in functions:
        for tool in SCALE_TOOLS:
            row = []
            for size in sizes:
                case = next((c for c in cases if c["function"] == function and c["rows"] == size), None)
                if case is None or tool not in case["tools"]:
                    row.append(None)
                    continue
                wall, rss = median(case, tool), median(case, tool, "rss")
                row.append((wall, rss) if wall is not None else ("failed" if tool in case["failed"] else "differs"))
            if all(r is None for r in row):
                continue
            texts = [("%.2f s, %.0f MB" % r) if isinstance(r, tuple) else (r or "") for r in row]
            numeric = [r for r in row if isinstance(r, tuple)]
            growth = ratio(numeric[-1][1], numeric[0][1]) if len(numeric) == len(sizes) else ""
            lines.append("| %s | %s | %s | %s |" % (jobs.title(function), tool, " | ".join(texts), growth))
    return "\n".join(lines)


def scale_cases(results):
    """The scaling curve's cases: the scale group plus the main size's UTF-8 cases of the same functions."""
    scale = [c for c in results["cases"] if c["group"] == "scale"]
    functions = {c["function"] for c in scale}
    return scale + [c for c in results["cases"] if c["group"] == "utf8" and c["function"] in functions]


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # The titles are Chinese: the tests' CJK font draws them where it is installed.
    matplotlib.rcParams["font.sans-serif"] = ["WenQuanYi Micro Hei", "DejaVu Sans"]
    cases = scale_cases(results)
    functions = [f for f in ("F1", "F4L", "F5V") if any(c["function"] == f for c in cases)]
    if not functions:
        return False
    figure, axes = plt.subplots(2, len(functions), figsize=(5 * len(functions), 8), squeeze=False)
    for column, function in enumerate(functions):
        mine = sorted((c for c in cases if c["function"] == function), key=lambda c: c["input_bytes"])
        for tool in SCALE_TOOLS:
            points = [(c["input_bytes"] / 1e6, median(c, tool), median(c, tool, "rss")) for c in mine]
            points = [p for p in points if p[1] is not None]
            if not points:
                continue
            style = {"linewidth": 2.5} if tool == "ours" else {"linestyle": "--" if tool == "floor" else "-"}
            axes[0][column].plot([p[0] for p in points], [p[1] for p in points], marker="o", label=tool, **style)
            axes[1][column].plot([p[0] for p in points], [p[2] for p in points], marker="o", label=tool, **style)
        axes[0][column].set_title(jobs.title(function))
        for row, label in ((0, "wall time, s"), (1, "peak RSS, MB")):
            axis = axes[row][column]
            axis.set_xscale("log")
            axis.set_yscale("log")
            axis.set_xlabel("input file, MB")
            axis.set_ylabel(label)
            axis.grid(True, which="both", alpha=0.3)
            axis.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    plt.close(figure)
    return True


def target_lines(results):
    """(target, measured, verdict) for each target the results can judge."""
    lines = []
    utf8 = [c for c in results["cases"] if c["group"] == "utf8"]
    gbk = [c for c in results["cases"] if c["group"] == "gbk"]
    for case in utf8:
        ours = median(case, "ours")
        peer, best = fastest_peer(case)
        floor = median(case, "floor")
        if ours is None:
            lines.append((jobs.title(case["function"]) + ", UTF-8", "ours: %s" % why_missing(case, "ours"),
                          "not measured"))
            continue
        name = jobs.title(case["function"]) + ", UTF-8"
        if best is not None:
            lines.append((name + " against the peers: at least as fast as the fastest", "%.2f s; %s %.2f s (%s×)" % (
                ours, peer, best, ratio(ours, best)), verdict(ours <= best, ours, best)))
        if floor is not None:
            lines.append((name + " against the floor: within 2×", "%.2f s; floor %.2f s (%s×)" % (
                ours, floor, ratio(ours, floor)), verdict(ours <= 2 * floor, ours, 2 * floor)))
    for case in gbk:
        ours = median(case, "ours")
        peer, best = fastest_peer(case)
        if ours is None or best is None:
            lines.append((jobs.title(case["function"]) + ", GBK", "ours: %s" % why_missing(case, "ours"), "not measured"))
            continue
        lines.append((jobs.title(case["function"]) + ", GBK: ≥ 4× faster than the fastest peer",
                      "%.2f s; fastest peer %s %.2f s: %.1f× faster" % (ours, peer, best, best / ours),
                      verdict(best >= 4 * ours, ours, best / 4)))
    scale = scale_cases(results)
    sizes = sorted({c["rows"] for c in scale})
    if len(sizes) >= 2:
        for function in ("F1", "F2", "F3", "F4L", "F4R", "F5E", "F5V", "F7"):
            small = next((c for c in scale if c["function"] == function and c["rows"] == sizes[0]), None)
            large = next((c for c in scale if c["function"] == function and c["rows"] == sizes[-1]), None)
            a = median(small, "ours", "rss") if small else None
            b = median(large, "ours", "rss") if large else None
            if a is None or b is None:
                continue
            lines.append(("%s, memory: peak RSS at %d rows within 10%% of %d rows, and under 100 MB" % (
                jobs.title(function), sizes[-1], sizes[0]),
                "%.0f MB vs %.0f MB (%+.0f%%)" % (b, a, 100 * (b / a - 1)),
                "met" if b <= 1.1 * a and b < 100 else "MISSED by %.0f MB" % max(b - 1.1 * a, b - 100)))
    lines += join_memory_lines(results, utf8)
    lines += two_core_lines(results)
    lines += gbk_large_lines(results)
    regex = next((c for c in utf8 if c["function"] == "F4R"), None)
    if regex and median(regex, "ours") is not None and median(regex, "polars") is not None:
        ours, polars = median(regex, "ours"), median(regex, "polars")
        lines.append(("F4 regex over all columns, against polars: within 2×", "%.2f s vs %.2f s (%s×)" % (
            ours, polars, ratio(ours, polars)), verdict(ours <= 2 * polars, ours, 2 * polars)))
    xlsx = results.get("xlsx")
    for job in (xlsx or {}).get("jobs", {}):
        ours = xlsx_median(xlsx, job, "ours")
        libraries = [(xlsx_median(xlsx, job, t), t) for t in xlsx["jobs"][job] if t != "ours"]
        libraries = [(v, t) for v, t in libraries if v is not None]
        target = "XLSX %s: %d rows within 1.2× of the fastest library" % (
            "reading" if job == "read" else "writing", xlsx["rows"])
        if ours is None or not libraries:
            lines.append((target, "ours: %s" % xlsx["failed"].get(job + "/ours", xlsx["checks"].get(job + "/ours"))
                          if ours is None else "no library", "not measured"))
            continue
        best, tool = min(libraries)
        lines.append((target, "%.2f s vs %s %.2f s (%s×)" % (ours, tool, best, ratio(ours, best)),
                      verdict(ours <= 1.2 * best, ours, 1.2 * best)))
    window = results.get("window")
    if window and window.get("ours") is not None:
        gap = (window["ours"] - window["module"]) * 1000
        lines.append(("the window's start: `dataprocess gui` to a drawn window within 100 ms of the module alone",
                      "%.0f ms vs %.0f ms: +%.0f ms" % (window["ours"] * 1000, window["module"] * 1000, gap),
                      "met" if gap <= 100 else "MISSED by %.0f ms" % (gap - 100)))
    return lines


def supplement(results, name):
    """The supplement measured after the run, or None."""
    return (results.get("supplements") or {}).get(name)


def run_phrase(run):
    v = run["versions"]
    return "run of %s, commit %s, `taskset -c %s`" % (run["date"], v.get("commit"), cores_text(v.get("affinity") or []))


def join_memory_lines(results, utf8):
    """The joins' peak beyond streaming of the same file on as many threads: F1 keeps fewer columns
    than a join writes, but holds nothing between rows. Judged on one thread, where pieces in flight
    take no part, when the run has it; the default threads' figure is given beside it."""
    run = supplement(results, "join-memory")
    cases = run["cases"] if run else utf8
    where = " (%s)" % run_phrase(run) if run else ""
    stream = next((c for c in cases if c["function"] == "F1"), None)
    lines = []
    for case in cases:
        if case["function"] not in ("F8L", "F8I"):
            continue
        side = case.get("table2_bytes")   # recorded at the run: the data may be gone by the report
        target = "%s, memory: beyond streaming within 2× the 表2 file (%s)" % (jobs.title(case["function"]),
                                                                           megabytes(side))
        if not side:
            continue
        beyond = {}
        for tool in ("ours1", "ours"):
            join_rss = median(case, tool, "rss")
            base = median(stream, tool, "rss") if stream else None
            if join_rss is not None and base is not None:
                beyond[tool] = (join_rss, base, join_rss - base)
        judged = "ours1" if "ours1" in beyond else "ours"
        if judged not in beyond:
            lines.append((target, "no streaming run of the file to compare with", "not measured"))
            continue
        words = []
        for tool in sorted(beyond, key=lambda t: t != judged):
            join_rss, base, extra = beyond[tool]
            words.append("%s: %.0f MB peak, %.0f MB over F1's %.0f MB on the same file, %.1f× 表2" % (
                "one thread" if tool == "ours1" else "default threads", join_rss, extra, base, extra * 1e6 / side))
        extra = beyond[judged][2]
        lines.append((target, "; ".join(words) + where,
                      "met" if extra * 1e6 <= 2 * side else "MISSED by %.0f MB" % (extra - 2 * side / 1e6)))
    return lines


def two_core_rows(run):
    """(function, one thread, default threads, ratio) of the two-core supplement, s."""
    rows = []
    for case in run["cases"]:
        one, default = median(case, "ours1"), median(case, "ours")
        rows.append((jobs.title(case["function"]), one, default,
                     default / one if one and default is not None else None))
    return rows


def two_core_lines(results):
    run = supplement(results, "two-cores")
    if not run:
        return []
    rows = two_core_rows(run)
    measured = [r for r in rows if r[3] is not None]
    target = "on 2 cores, UTF-8 %s rows: no function slower than the single-threaded engine by more than 5 %%" % (
        format(run["cases"][0]["rows"], ","))
    if len(measured) < len(rows):
        return [(target, "%d of %d functions measured" % (len(measured), len(rows)), "not measured")]
    worst = max(measured, key=lambda r: r[3])
    return [(target, "worst %s: %.2f s vs %.2f s on one thread (%+.0f %%) (%s)" % (
        worst[0], worst[2], worst[1], 100 * (worst[3] - 1), run_phrase(run)),
        "met" if worst[3] <= 1.05 else "MISSED by %.0f %%" % (100 * (worst[3] - 1.05)))]


def gbk_large_lines(results):
    """Each GBK function on the largest file against the fastest peer, where a run measured them."""
    run = supplement(results, "gbk-large")
    lines = []
    for case in run["cases"] if run else []:
        name = "%s, GBK %s rows against the peers: at least as fast as the fastest" % (
            jobs.title(case["function"]), format(case["rows"], ","))
        ours = median(case, "ours")
        peer, best = fastest_peer(case)
        if ours is None or best is None:
            lines.append((name, "ours: %s" % why_missing(case, "ours"), "not measured"))
            continue
        lines.append((name, "%.2f s; %s %.2f s (%s×) (%s)" % (ours, peer, best, ratio(ours, best), run_phrase(run)),
                      verdict(ours <= best, ours, best)))
    return lines


def spread(case, tool):
    walls = [r["wall"] for r in case["runs"].get(tool) or []]
    return "%.2f–%.2f" % (min(walls), max(walls)) if walls else ""


def two_core_table(run):
    lines = ["| function | threads 1 | default threads | default / 1 | runs, threads 1 | runs, default |",
             "|---|---|---|---|---|---|"]
    for case, (name, one, default, quotient) in zip(run["cases"], two_core_rows(run)):
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            name, "%.2f" % one if one is not None else "", "%.2f" % default if default is not None else "",
            "%.2f" % quotient if quotient is not None else "", spread(case, "ours1"), spread(case, "ours")))
    return "\n".join(lines) + "\n\n(s; median and range of %d runs)" % run["reps"]


def supplement_sections(results):
    """The report's paragraphs on the measurements made after its run."""
    text = []
    two_cores = supplement(results, "two-cores")
    if two_cores:
        text += ["## On two cores (UTF-8, %s rows)" % format(two_cores["cases"][0]["rows"], ","), "",
                 "Measured after the run above, on its own (`tools/bench-engine.sh --supplement two-cores`): the %s. "
                 "Our tool with `--threads 1` (the single-threaded engine) and with its default threads (the "
                 "%d cores the process may use), round-robin, outputs checked against each other." % (
                     run_phrase(two_cores), two_cores["versions"]["cores"]), "", two_core_table(two_cores), ""]
    joins = supplement(results, "join-memory")
    if joins:
        text += ["The joins' memory targets are from a measurement after the run above "
                 "(`tools/bench-engine.sh --supplement join-memory`, %s): the joins and F1 on the same 1M-row 表1, "
                 "each with one thread and with the default threads, peaks: %s." % (
                     run_phrase(joins), "; ".join(
                         "%s %s %s MB" % (jobs.title(c["function"]), "one thread" if t == "ours1" else "default threads",
                                          cell(c, t, "rss")) for c in joins["cases"] for t in c["tools"])), ""]
    return text


def supplement_text(results, name):
    """What a supplement adds to the report: its target rows and its paragraphs."""
    cases = [c for c in results["cases"] if c["group"] == "utf8"]
    rows = {"join-memory": lambda: join_memory_lines(results, cases), "two-cores": lambda: two_core_lines(results),
            "gbk-large": lambda: gbk_large_lines(results)}[name]()
    only = dict(results, supplements={name: supplement(results, name)})
    return "\n".join(["| %s | %s | %s |" % row for row in rows] + [""] + supplement_sections(only))


def xlsx_median(xlsx, job, tool, key="wall"):
    name = "%s/%s" % (job, tool)
    runs = xlsx["runs"].get(name)
    if not runs or name in xlsx["failed"] or xlsx["checks"].get(name) != "equal":
        return None
    return statistics.median(run[key] for run in runs)


def xlsx_table(xlsx):
    lines = ["| job | tool | wall s | peak RSS MB | cells checked |", "|---|---|---:|---:|---|"]
    for job, tools in xlsx["jobs"].items():
        for tool in tools:
            name = "%s/%s" % (job, tool)
            wall, rss = xlsx_median(xlsx, job, tool), xlsx_median(xlsx, job, tool, "rss")
            slow = len(xlsx["runs"].get(name) or []) == 1 and xlsx.get("reps", 1) > 1
            lines.append("| %s | %s | %s | %s | %s |" % (
                job, tool, "%.2f%s" % (wall, "*" if slow else "") if wall is not None else "",
                "%.0f" % rss if rss is not None else "",
                "failed: %s" % xlsx["failed"][name].strip().splitlines()[-1][:200] if name in xlsx["failed"]
                else xlsx["checks"].get(name, "")))
    return "\n".join(lines)


def verdict(met, value, limit):
    return "met" if met else "MISSED by %.2f s (%.0f%%)" % (value - limit, 100 * (value / limit - 1))


def why_missing(case, tool):
    if tool not in case["tools"]:
        return "not run"
    if tool in case["failed"]:
        return "failed: " + case["failed"][tool].splitlines()[-1][:200] if case["failed"][tool] else "failed"
    if case["verified"].get(tool):
        return "differs: " + case["verified"][tool]
    return "no run"


def problems(results):
    lines = []
    for case in results["cases"]:
        for tool, error in sorted(case["failed"].items()):
            last = error.strip().splitlines()[-1] if error.strip() else "exit status not 0"
            lines.append("- %s, %s, %s: **failed**: %s" % (case["id"], tool, case["encoding"], last[:300]))
        for tool, difference in sorted(case["verified"].items()):
            if difference:
                lines.append("- %s, %s: **output differs from %s**: %s" % (case["id"], tool, case.get("baseline"),
                                                                           difference[:300]))
    return lines


def write(results_path, report_path, readme_path=None):
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    folder = os.path.dirname(os.path.abspath(report_path))
    plot_name = os.path.splitext(os.path.basename(report_path))[0] + "-scaling.png"
    has_plot = plot(results, os.path.join(folder, plot_name))
    v = results["versions"]
    groups = {g: [c for c in results["cases"] if c["group"] == g] for g in ("utf8", "gbk")}
    text = ["# The batch tool against its peers", ""]
    text.append("Written by `bash tools/bench-engine.sh%s` on %s (commit %s): Python %s, %s; polars %s, "
                "pyarrow %s, duckdb %s, pandas %s (numpy %s), Miller %s. %s mode, median of %d interleaved "
                "repetitions (tools round-robin within each case); the whole run took %.0f minutes." % (
                    " --quick" if results["mode"] == "quick" else "", results["date"], v.get("commit"), v["python"],
                    cores_phrase(v), v.get("polars"), v.get("pyarrow"), v.get("duckdb"), v.get("pandas"), v.get("numpy"),
                    v.get("mlr"), results["mode"], results["reps"], results.get("seconds", 0) / 60))
    text.append("")
    text.append(
        "Every time is a whole process as a user runs it, from start to exit, interpreter and imports included; "
        "peak memory is the maximum resident set of the process (GNU time's `%%M`). A tool whose first run took over %.0f s "
        "ran once (marked `*`). Before its time counts, each tool's outputs are parsed with the csv module and "
        "compared cell by cell with the baseline's (the csv module's plain streaming code, or ours where that "
        "does not run): columns matched by header name, rows in order except in joins, where duckdb, pyarrow, "
        "pandas and Miller legitimately reorder rows and rows are compared as multisets. `differs` and `failed` "
        "cells have no time. The floor reads every input byte and writes as many bytes as our outputs hold, "
        "page cache warm, in a Python process of its own (and decodes and encodes GBK where the job needs the "
        "text: the regex)." % results["settings"]["slow"])
    text.append("")
    text.append("Peers' settings, each at its best as a user who knows it would run it: polars in its lazy form, "
                "`scan_csv(infer_schema=False)` (every column text, so IDs keep their leading zeros; empty fields "
                "are null, compared with `ne_missing`/`is_null`) `... .sink_csv()`, which parses only the columns a "
                "query needs and streams; split and classify, which write many outputs from one pass, read the file "
                "once with the multi-threaded eager `read_csv` instead (polars %s has no partitioned sink, and a lazy "
                "query per part or per value would scan the file once each); pyarrow's streaming reader "
                "`open_csv` and `CSVWriter`, batch by batch (`newlines_in_values=True`, every column `string`, "
                "`strings_can_be_null=False`; 表2 of the join read whole); duckdb `read_csv(all_varchar=true)`, "
                "`COPY (...) TO`, its default threads; pandas `dtype=str, keep_default_na=False, na_filter=False` (C "
                "engine); the csv module streaming; Miller `--csv --infer-none`. On GBK, pandas, the csv module and "
                "pyarrow's reader decode with Python's codecs themselves; polars and duckdb, which read no GBK, read "
                "a UTF-8 copy of the file made with Python's codecs, and their output, like pyarrow's, is encoded "
                "back the same way (the copies are in their time); Miller passes the bytes through, its field "
                "names and texts given in GBK. Our tool: `python -m dataprocess FUNCTION SOURCE --out DIR --yes "
                "--quiet --json`, default settings (encoding and separator detected per file, threads: the CPUs "
                "the process may use)." % v.get("polars"))
    if v.get("affinity"):
        text.append("")
        text.append("Cores: the whole run was pinned with `taskset -c %s` to %d of the machine's %s cores, so that "
                    "the other engineers' builds on the rest disturb it less; every peer's threads and ours had those "
                    "%d cores (polars, pyarrow and duckdb size their thread pools from them). Tools not listed in a "
                    "table's cell did not run in this run." % (
                        cores_text(v["affinity"]), v["cores"], v.get("machine_cores", "?"), v["cores"]))
    text.append("")
    settings = results["settings"]
    text.append(
        "Data (generated by `data.py`, the same seed every run): %s orders × 12 columns of Chinese business data "
        "(IDs with leading zeros, names, 30 cities and 1 %% empty, addresses of which 30 %% hold a comma and are "
        "quoted, dates, amounts, phones, states, notes of which 40 %% are empty and some hold quotes, commas or "
        "line breaks, 0.1 %% of rows entirely empty), in UTF-8 and in GBK; the same stream at %s rows for the scaling curve (each "
        "file a prefix of the larger ones); 10 files × %s rows, each with its own column order and the last with a 13th column, for the "
        "merge; a %s-row 表2 whose keys cover part of the orders' for the join. Cases: every function on UTF-8; "
        "seven on GBK (not the all-empty deletion, the merge and the joins, whose inputs are UTF-8); at %s "
        "rows our eight streaming functions and polars, pyarrow and duckdb on three of them (a 4,000,000-row "
        "run of every peer would add half an hour); the merge is not scaled." % (
            format(settings["rows"], ","), " and ".join(format(n, ",") for n in settings["scale"]),
            format(settings["merge_rows"], ","), format(settings["table2"], ","),
            " and ".join(format(n, ",") for n in settings["scale"])))
    text.append("")
    if has_plot:
        text += ["![time and peak memory against file size](%s)" % plot_name, ""]
    text += ["## Targets", "", "| target | measured | verdict |", "|---|---|---|"]
    text += ["| %s | %s | %s |" % line for line in target_lines(results)]
    text.append("")
    for group, title in (("utf8", "UTF-8"), ("gbk", "GBK (in and out)")):
        cases = groups[group]
        if not cases:
            continue
        rows = cases[0]["rows"]
        text += ["## %s, %d rows × 12 columns" % (title, rows), "", "Wall time:", "", function_table(cases, "wall"),
                 "", "Peak RSS:", "", function_table(cases, "rss"), ""]
    text += supplement_sections(results)
    folder_cases = [c for c in results["cases"] if c["group"] == "folder"]
    if folder_cases:
        files = len(folder_cases[0]["inputs"])
        text += ["## A folder of %d files × %s rows (UTF-8)" % (files, format(folder_cases[0]["rows"], ",")), "",
                 "Consecutive records of the largest file cut into %d files. ours: its default threads (the %d "
                 "cores of the run: that many files at once); ours1: `--threads 1`, one file after another; "
                 "each peer loops over the files in one process, the way its user writes it. Split: %s rows "
                 "per part. The baseline of the check is ours (threaded); ours1 is checked against it." % (files, v["cores"], format(
                     folder_cases[0].get("split_rows") or 0, ",")), "", folder_table(folder_cases), ""]
    scale = scale_cases(results)
    if scale:
        text += ["## Against file size (UTF-8)", "", scale_table(scale), ""]
    carried = results.get("carried")
    xlsx = results.get("xlsx")
    if xlsx:
        text += ["## XLSX, %d rows × 12 columns of text" % xlsx["rows"], ""]
        if carried and "xlsx" in carried["groups"]:
            text += [carried_note(carried, "these figures and the window's below are"), ""]
        text += ["Reading: each library turns every cell of the sheet into a Python string (calamine "
                 "`to_python()`, fastexcel `load_sheet(dtypes=\"string\")` to Arrow then Python, openpyxl "
                 "`read_only`, `values_only`) and the cells are hashed against the CSV the sheet was made from; "
                 "ours runs `classify --type xlsx` on a value no row has, which reads every cell and writes "
                 "nothing (its report must count every row). Writing: the CSV's rows into one sheet (rustpy-xlsxwriter "
                 "from a polars frame, xlsxwriter `constant_memory`, PyExcelerate from a list of rows; ours "
                 "`columns --xlsx` with all 12 columns); every written file is read back with calamine and "
                 "hashed against the CSV.", "", xlsx_table(xlsx), ""]
    window = results.get("window")
    if window:
        text += ["## The window", ""]
        if carried and carried["groups"] == ["window"]:
            text += [carried_note(carried, "this section is"), ""]
        text += [window["note"], ""]
    trouble = problems(results)
    if trouble:
        text += ["## Failures and differences", ""] + trouble + [""]
    if os.path.exists(ANALYSIS) and results["mode"] == "full":
        with open(ANALYSIS, encoding="utf-8") as f:
            text += [f.read().strip(), ""]
    with open(report_path, "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    if readme_path:
        write_readme(results, readme_path)


def carried_note(carried, what):
    return ("Not run again: %s from the run of %s (commit %s, %d cores), which nothing measured here has "
            "changed since." % (what, carried["from"], carried["commit"], carried["cores"]))


README_START = "<!-- engine benchmark: written by benchmarks/engine/report.py -->"
README_END = "<!-- end of the engine benchmark -->"


def write_readme(results, path):
    """The README's section between its two markers: the latest table of the main run and the targets."""
    cases = [c for c in results["cases"] if c["group"] in ("utf8", "gbk")]
    lines = [README_START, "### The batch tool against its peers", "",
             "`bash tools/bench-engine.sh` (`--quick` for a smoke run) generates 1,000,000-row "
             "CSV files of Chinese order data in UTF-8 and GBK, runs the eight functions with our tool and with "
             "polars (lazy, streaming), pyarrow (streaming reader and writer), duckdb (`COPY ... TO`), pandas, the "
             "csv module and Miller (`--peers` runs fewer), checks every output cell by cell and writes "
             "`benchmarks/engine-REPORT.md`. "
             "Latest run (%s, Python %s, %s; whole processes, median seconds / peak MB):" % (
                 results["date"], results["versions"]["python"], cores_phrase(results["versions"])), "",
             "| function | encoding | ours | fastest peer | ours / fastest peer | floor | ours / floor |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for case in cases:
        peer, best = fastest_peer(case)
        peer_rss = median(case, peer, "rss") if peer else None
        ours, ours_rss = median(case, "ours"), median(case, "ours", "rss")
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            jobs.title(case["function"]), case["encoding"],
            "%.2f s / %.0f MB" % (ours, ours_rss) if ours is not None else why_missing(case, "ours")[:40],
            "%s %.2f s / %.0f MB" % (peer, best, peer_rss) if peer else "", ratio(ours, best),
            "%.2f s" % median(case, "floor") if median(case, "floor") is not None else "",
            ratio(ours, median(case, "floor"))))
    two_cores = supplement(results, "two-cores")
    if two_cores:
        lines += ["", "On two cores, UTF-8 %s rows (%s): `--threads 1` against the default threads:" % (
            format(two_cores["cases"][0]["rows"], ","), run_phrase(two_cores)), "", two_core_table(two_cores)]
    folder_cases = [c for c in results["cases"] if c["group"] == "folder"]
    if folder_cases:
        lines += ["", "A folder of %d files × %s rows (ours: as many files at once as the run has cores; "
                  "ours1: `--threads 1`):" % (len(folder_cases[0]["inputs"]), format(folder_cases[0]["rows"], ",")), "",
                  folder_table(folder_cases)]
    targets = target_lines(results)
    missed = [t.split(":")[0] for t, _, v in targets if v != "met"]
    lines += ["", "%d of %d targets met; missed: %s. Where the time goes and what would close each gap: "
              "`benchmarks/engine-REPORT.md`." % (len(targets) - len(missed), len(targets),
                                                  "; ".join(missed) if missed else "none"), README_END]
    with open(path, encoding="utf-8") as f:
        readme = f.read()
    start, end = readme.index(README_START), readme.index(README_END) + len(README_END)
    with open(path, "w", encoding="utf-8") as f:
        f.write(readme[:start] + "\n".join(lines) + readme[end:])
