"""Reading one sheet: the tool's reader (every cell as text, in batches) against python-calamine
loading the same sheet, each in a fresh interpreter; wall time and peak RSS.

    python benchmarks/xlsx_read.py WORKBOOK.xlsx     (the build's module on the path, as the tests do)
"""
import os
import resource
import subprocess
import sys
import time

READERS = {
    "dataprocess, text (each cell's format)": "from dataprocess.formats.xlsx import read_table\n"
    "t = read_table(path)\nn = sum(len(b) for b in t.batches())",
    "dataprocess, --auto-types (General)": "from dataprocess.formats.xlsx import read_table\n"
    "t = read_table(path, auto_types=True)\nn = sum(len(b) for b in t.batches())",
    "python-calamine, loading the sheet": "import python_calamine\n"
    "s = python_calamine.CalamineWorkbook.from_path(path).get_sheet_by_index(0)",
    "python-calamine, loading and to_python()": "import python_calamine\n"
    "rows = python_calamine.CalamineWorkbook.from_path(path).get_sheet_by_index(0).to_python()",
}


def measure(script, path):
    prelude = "import sys, os\nsys.path.insert(0, 'src')\nimport dataprocess\n" \
              "dataprocess.__path__.append(os.environ.get('DPU_MODULE_DIR', 'build/3.8') + '/dataprocess')\n"
    start = time.monotonic()
    subprocess.run([sys.executable, "-c", prelude + "path = %r\n" % path + script], check=True)
    wall = time.monotonic() - start
    return wall, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024


def main():
    path = sys.argv[1]
    print("%s: %.1f MB" % (path, os.path.getsize(path) / 1e6))
    for name, script in READERS.items():
        # ru_maxrss of the children is the largest so far: the costliest readers run last.
        wall, peak = measure(script, path)
        print("| %s | %.2f | %.0f |" % (name, wall, peak))


if __name__ == "__main__":
    main()
