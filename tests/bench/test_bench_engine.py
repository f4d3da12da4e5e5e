"""The engine benchmark: its cell-by-cell check catches what it must, and its smoke run (--quick)
still runs every tool to the end with equal outputs, so that the benchmark cannot rot."""
import csv
import glob
import json
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENGINE = os.path.join(ROOT, "benchmarks", "engine")
sys.path.insert(0, ENGINE)

import verify  # noqa: E402

HEADER = "编号,城市,备注\n"
ROWS = ['001,北京,"第一行\n第二行"\n', "002,,\n", '003,上海,"他说""好"""\n']


def write(folder, name, text, encoding="utf-8"):
    path = os.path.join(str(folder), name)
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(text)
    return path


@pytest.mark.parametrize("function, candidate, difference", [
    ("F1", HEADER + "".join(ROWS), None),
    # Columns are matched by name; quoting that does not change a cell is no difference.
    ("F1", "城市,编号,备注\n" + '北京,001,"第一行\n第二行"\n' + ',002,""\n' + '上海,003,"他说""好"""\n', None),
    ("F1", HEADER + ROWS[0] + "002,,x\n" + ROWS[2], "record 3, column 备注: 'x', expected ''"),
    ("F1", HEADER + ROWS[0] + "2,,\n" + ROWS[2], "record 3, column 编号: '2', expected '002'"),
    ("F1", HEADER + ROWS[0] + ROWS[1], "fewer rows"),
    ("F1", HEADER + "".join(ROWS) + "004,,\n", "more rows"),
    ("F1", "编号,城市\n001,北京\n", "header"),
    ("F1", HEADER + ROWS[1] + ROWS[0] + ROWS[2], "record 2, column 编号"),
    # Joins are compared as multisets: order is free, but a duplicated or lost row is not.
    ("F8L", HEADER + ROWS[2] + ROWS[0] + ROWS[1], None),
    ("F8L", HEADER + ROWS[2] + ROWS[0] + ROWS[0], "2 rows differ"),
])
def test_compare_finds_changed_cells_rows_and_headers(tmp_path, function, candidate, difference):
    baseline = write(tmp_path, "baseline.csv", HEADER + "".join(ROWS))
    result = verify.compare(function, "utf-8", [baseline], [write(tmp_path, "candidate.csv", candidate)])
    if difference is None:
        assert result is None
    else:
        assert result is not None and difference in result


def test_compare_matches_parts_by_number_and_classes_by_value(tmp_path):
    base, cand = tmp_path / "base", tmp_path / "cand"
    base.mkdir()
    cand.mkdir()
    parts = [HEADER + ROWS[0], HEADER + ROWS[1], HEADER + ROWS[2]]
    baseline = [write(base, "p_%d.csv" % i, text) for i, text in enumerate(parts, 1)]
    # part_10 must sort after part_9: numbers, not text.
    candidate = [write(cand, "part_%d.csv" % n, text) for n, text in zip((1, 9, 10), parts)]
    assert verify.compare("F2", "utf-8", baseline, candidate) is None
    swapped = tmp_path / "swapped"
    swapped.mkdir()
    misnumbered = [write(swapped, "part_%d.csv" % n, text) for n, text in zip((1, 9, 10), (parts[1], parts[0], parts[2]))]
    assert "record 2, column 编号" in verify.compare("F2", "utf-8", baseline, misnumbered)
    classes = [write(cand, "c_%d.csv" % i, text) for i, text in enumerate(parts[::-1])]
    assert verify.compare("F3", "utf-8", baseline, classes) is None
    assert "no output for the class '北京'" in verify.compare("F3", "utf-8", baseline, classes[:2] + classes[:1])


def test_compare_reads_gbk(tmp_path):
    baseline = write(tmp_path, "a.csv", HEADER + "".join(ROWS), "gbk")
    candidate = write(tmp_path, "b.csv", HEADER + "".join(ROWS).replace("上海", "广州"), "gbk")
    assert "'广州', expected '上海'" in verify.compare("F1", "gbk", [baseline], [candidate])


@pytest.mark.parametrize("code, said", [("import os, signal; os.kill(os.getpid(), signal.SIGKILL)", "signal 9"),
                                         ("import sys; sys.exit(3)", "status 3"),
                                         ("raise ValueError('bad cell')", "ValueError: bad cell")])
def test_a_failed_run_says_how_it_ended(code, said):
    import bench
    result = bench.measure([sys.executable, "-c", code], timeout=60)
    assert result["status"] != 0 and said in result["error"], result


@pytest.mark.slow
def test_quick_run_finishes_with_every_output_equal(tmp_path):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the peers' libraries are not built for AddressSanitizer, and times under it mean nothing")
    env = dict(os.environ)
    env.setdefault("DPU_MODULE_DIR", os.path.join(ROOT, "build", "%d.%d" % sys.version_info[:2]))
    completed = subprocess.run([sys.executable, os.path.join(ENGINE, "bench.py"), "--quick", "--data", str(tmp_path)],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                               timeout=1800)
    assert completed.returncode == 0, completed.stdout[-3000:]
    with open(os.path.join(str(tmp_path), "engine-results-quick.json"), encoding="utf-8") as f:
        results = json.load(f)
    absent = set() if shutil.which("mlr") else {"mlr"}
    for case in results["cases"]:
        assert case["failed"] == {}, (case["id"], case["failed"])
        expected = set(case["tools"]) - {"floor", case["baseline"]} - absent
        assert {t for t, d in case["verified"].items() if d is None} == expected, (case["id"], case["verified"])
        assert all(case["runs"][t] for t in case["tools"] if t not in absent), case["id"]
    xlsx = results["xlsx"]
    assert xlsx["failed"] == {} and set(xlsx["checks"].values()) == {"equal"}, xlsx
    # the folder holds as many files of as many records as its name says
    folder, = glob.glob(os.path.join(str(tmp_path), "quick-*", "in", "folder-*x*"))
    files, rows = map(int, os.path.basename(folder)[len("folder-"):].split("x"))
    names = sorted(os.listdir(folder))
    assert len(names) == files
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8", newline="") as f:
            assert sum(1 for _ in csv.reader(f)) == rows + 1, name
    assert results["window"]["ours"] and results["window"]["module"], results["window"]["errors"]
    with open(os.path.join(str(tmp_path), "engine-REPORT-quick.md"), encoding="utf-8") as f:
        report = f.read()
    assert "## Targets" in report and "not measured" not in report
    assert "memory: beyond streaming within 2× the 表2 file" in report and "one thread: " in report and "over F1's" in report
    assert os.path.getsize(os.path.join(str(tmp_path), "engine-REPORT-quick-scaling.png")) > 10000
    # the measurements added afterwards, each on its own: printed, and in the report once it is rewritten
    for name, said in (("join-memory", "one thread: "), ("two-cores", "## On two cores"),
                       ("gbk-large", "GBK 40,000 rows against the peers")):
        added = subprocess.run([sys.executable, os.path.join(ENGINE, "bench.py"), "--quick", "--data", str(tmp_path),
                                "--supplement", name], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, timeout=600)
        assert added.returncode == 0 and said in added.stdout and "not measured" not in added.stdout, added.stderr[-3000:]
    with open(os.path.join(str(tmp_path), "engine-results-quick.json"), encoding="utf-8") as f:
        supplements = json.load(f)["supplements"]
    for run in supplements.values():
        for case in run["cases"]:
            assert case["failed"] == {} and all(d is None for d in case["verified"].values()), case
    rewritten = subprocess.run([sys.executable, os.path.join(ENGINE, "bench.py"), "--quick", "--data", str(tmp_path),
                                "--report-only"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True, timeout=300)
    assert rewritten.returncode == 0, rewritten.stdout[-3000:]
    with open(os.path.join(str(tmp_path), "engine-REPORT-quick.md"), encoding="utf-8") as f:
        report = f.read()
    assert "## On two cores" in report and "no function slower than the single-threaded engine" in report
    assert "not measured" not in report
    # the same report again from the results alone, once the generated data is gone
    for name in os.listdir(str(tmp_path)):
        if os.path.isdir(os.path.join(str(tmp_path), name)):
            shutil.rmtree(os.path.join(str(tmp_path), name))
    again = subprocess.run([sys.executable, os.path.join(ENGINE, "bench.py"), "--quick", "--data", str(tmp_path),
                            "--report-only"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True, timeout=300)
    assert again.returncode == 0, again.stdout[-3000:]
    with open(os.path.join(str(tmp_path), "engine-REPORT-quick.md"), encoding="utf-8") as f:
        assert f.read() == report
