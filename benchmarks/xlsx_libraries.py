"""XLSX writers and readers compared on one sheet of text cells: wall time and peak memory.

Each candidate runs in a fresh interpreter (imports included); the figures are the median of
--runs runs. The writers get rows of str as the jobs do (a list per row, made as they are
written); the readers turn every cell into text. Candidates whose library is not installed are
skipped, so this runs in the test venv for our own writer and reader, and in a venv with
fastexcel, openpyxl, xlsxwriter, pyexcelerate and rustpy-xlsxwriter for the comparison (and
libxlsxwriter where its Debian package, libxlsxwriter-dev, and a C compiler are installed):

    PYTHONPATH=src:build/3.8 python benchmarks/xlsx_libraries.py --rows 100000
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

COLUMNS = 12

# Shared by the candidates: rows like an office export (IDs with leading zeros, Chinese text,
# amounts, dates, an 18-digit ID; in one row of a hundred an empty cell, in another & and <).
ROWS = r'''
def rows(count):
    cities = ["北京", "上海", "广州", "深圳", "杭州", "成都"]
    for i in range(count):
        yield [
            "%08d" % (i + 1), "张%d" % (i % 977), cities[i % 6], "%06d" % (i * 7919 % 1000000),
            str(i % 1000 + 1), "%.2f" % (i * 0.37 % 1000), "2019-07-%02d" % (i % 28 + 1),
            "13800138000", ("地址%d号 & <x>" if i % 100 == 7 else "地址%d号") % i, "" if i % 100 == 0 else "已完成",
            str(i % 101 - 50), str(123456789012345678 + i),
        ]
HEADER = ["编号", "姓名", "城市", "邮编", "数量", "金额", "日期", "电话", "地址", "状态", "温度", "身份证"]
import sys
count, path = int(sys.argv[1]), sys.argv[2]
'''

# Our writer, fed in batches as the jobs feed it; %s is the rest of XlsxSink's arguments.
OURS = """
from dataprocess.formats.xlsx import XlsxSink
sink = XlsxSink(path%s)
sink.write([HEADER])
batch = []
for row in rows(count):
    batch.append(row)
    if len(batch) == 4096:
        sink.write(batch); batch = []
sink.write(batch)
sink.close()
"""

WRITERS = {
    "dataprocess (text)": OURS % "",
    "dataprocess (auto types)": OURS % ", auto_types=True",
    "rustpy-xlsxwriter": """
import rustpy_xlsxwriter
rustpy_xlsxwriter.write_worksheet((dict(zip(HEADER, row)) for row in rows(count)), path, autofit=False)
""",
    "libxlsxwriter (C, constant memory)": """
import os
os.execv(os.environ["LIBXLSXWRITER_BENCH"], ["xlsx_libxlsxwriter", str(count), path])
""",
    "xlsxwriter (constant memory)": """
import xlsxwriter
workbook = xlsxwriter.Workbook(path, {"constant_memory": True, "strings_to_numbers": False})
sheet = workbook.add_worksheet()
sheet.write_row(0, 0, HEADER)
for number, row in enumerate(rows(count), 1):
    sheet.write_row(number, 0, row)
workbook.close()
""",
    "pyexcelerate": """
from pyexcelerate import Workbook
workbook = Workbook()
workbook.new_sheet("Sheet1", data=[HEADER] + list(rows(count)))
workbook.save(path)
""",
    "openpyxl (write-only)": """
import openpyxl
workbook = openpyxl.Workbook(write_only=True)
sheet = workbook.create_sheet()
sheet.append(HEADER)
for row in rows(count):
    sheet.append(row)
workbook.save(path)
""",
}

READERS = {
    "dataprocess": """
from dataprocess.formats.xlsx import read_table
table = read_table(path)
cells = sum(len(row) for batch in table.batches() for row in batch)
""",
    "python-calamine (iter_rows, no formatting)": """
import python_calamine
sheet = python_calamine.CalamineWorkbook.from_path(path).get_sheet_by_index(0)
cells = sum(len(row) for row in sheet.iter_rows())
""",
    "fastexcel (strings, arrow)": """
import fastexcel
table = fastexcel.read_excel(path).load_sheet(0, dtypes="string").to_arrow()
cells = table.num_rows * table.num_columns
""",
    "openpyxl (read-only)": """
import openpyxl
sheet = openpyxl.load_workbook(path, read_only=True).active
cells = sum(len(["" if value is None else str(value) for value in row]) for row in sheet.iter_rows(values_only=True))
""",
}

MODULES = {
    "rustpy-xlsxwriter": "rustpy_xlsxwriter",
    "xlsxwriter (constant memory)": "xlsxwriter",
    "pyexcelerate": "pyexcelerate",
    "openpyxl (write-only)": "openpyxl",
    "python-calamine (iter_rows, no formatting)": "python_calamine",
    "fastexcel (strings, arrow)": "fastexcel",
    "openpyxl (read-only)": "openpyxl",
}


def build_libxlsxwriter(folder):
    """The C candidate built into `folder`, its path in LIBXLSXWRITER_BENCH; False where it cannot be."""
    compiler = shutil.which("cc")
    if compiler is None:
        return False
    program = os.path.join(folder, "xlsx_libxlsxwriter")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xlsx_libxlsxwriter.c")
    built = subprocess.run([compiler, "-O2", "-o", program, source, "-lxlsxwriter", "-lm"], capture_output=True)
    if built.returncode != 0:
        return False
    os.environ["LIBXLSXWRITER_BENCH"] = program
    return True


def installed(name):
    if name.startswith("libxlsxwriter"):
        return "LIBXLSXWRITER_BENCH" in os.environ
    module = MODULES.get(name)
    if module is None:
        return True
    return subprocess.run([sys.executable, "-c", "import " + module], capture_output=True).returncode == 0


def measure(script, count, path):
    """Wall seconds and peak resident MB of one run in a fresh interpreter."""
    probe = (
        "import resource, subprocess, sys, time\n"
        "start = time.perf_counter()\n"
        "subprocess.run([sys.executable, '-c', sys.argv[1], sys.argv[2], sys.argv[3]], check=True)\n"
        "print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", probe, ROWS + script, str(count), path],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    return float(out[0]), int(out[1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="", help="only the candidates whose name contains this")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        build_libxlsxwriter(folder)
        print("| writer (%d x %d) | wall s | peak RSS MB | file MB |" % (arguments.rows, COLUMNS))
        print("|---|---:|---:|---:|")
        reference = None
        for name, script in WRITERS.items():
            if arguments.only not in name:
                continue
            if not installed(name):
                print("| %s | not installed | | |" % name)
                continue
            path = os.path.join(folder, "%d.xlsx" % len(os.listdir(folder)))
            runs = [measure(script, arguments.rows, path) for _ in range(arguments.runs)]
            reference = reference or path
            print("| %s | %.2f | %.0f | %.1f |" % (
                name, statistics.median(r[0] for r in runs), max(r[1] for r in runs),
                os.path.getsize(path) / 1e6))
        print()
        print("| reader (%d x %d) | wall s | peak RSS MB |" % (arguments.rows, COLUMNS))
        print("|---|---:|---:|")
        for name, script in READERS.items():
            if arguments.only not in name:
                continue
            if not installed(name):
                print("| %s | not installed | |" % name)
                continue
            runs = [measure(script, arguments.rows, reference) for _ in range(arguments.runs)]
            print("| %s | %.2f | %.0f |" % (
                name, statistics.median(r[0] for r in runs), max(r[1] for r in runs)))


if __name__ == "__main__":
    main()
