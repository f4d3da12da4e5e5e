"""Reading one sheet: the tool's reader (every cell as text, in batches) against python-calamine
loading the same sheet, each in a fresh interpreter; wall time and peak RSS.

    python benchmarks/xlsx_read.py WORKBOOK.xlsx     (the build's module on the path, as the tests do;
        the workbook alone in its folder, which the command line's run reads)
    python benchmarks/xlsx_read.py --make ROWS WORKBOOK.xlsx
        writes the measured sheet: 12 columns of inline strings, numbers, `#,##0.00` amounts,
        `yyyy-mm-dd` dates and booleans (xlsxwriter, constant memory)
"""
import datetime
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
    # The tool as a user runs it, every cell read and nothing written: the workbook's folder
    # classified by a value no row has.
    "dataprocess command line, every cell read, nothing written": "import runpy, tempfile\n"
    "sys.argv = ['dataprocess', 'classify', os.path.dirname(path), '--type', 'xlsx', '--column', '城市', "
    "'--values', '没有这个城市', '--out', tempfile.mkdtemp(), '--yes', '--quiet']\n"
    "runpy.run_module('dataprocess', run_name='__main__')",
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


def make_workbook(count, path):
    import xlsxwriter
    book = xlsxwriter.Workbook(path, {"constant_memory": True, "strings_to_numbers": False})
    sheet = book.add_worksheet()
    amount = book.add_format({"num_format": "#,##0.00"})
    date = book.add_format({"num_format": "yyyy-mm-dd"})
    sheet.write_row(0, 0, ["编号", "姓名", "城市", "邮编", "数量", "金额", "日期", "电话", "地址",
                           "状态", "温度", "已付"])
    cities = ["北京", "上海", "广州", "深圳", "杭州", "成都"]
    first_day = datetime.date(2019, 1, 1)
    for i in range(count):
        row = i + 1
        sheet.write_string(row, 0, "%08d" % row)
        sheet.write_string(row, 1, "张%d" % (i % 977))
        sheet.write_string(row, 2, cities[i % 6])
        sheet.write_string(row, 3, "%06d" % (i * 7919 % 1000000))
        sheet.write_number(row, 4, i % 1000 + 1)
        sheet.write_number(row, 5, i * 0.37 % 100000, amount)
        sheet.write_datetime(row, 6, first_day + datetime.timedelta(days=i % 2000), date)
        sheet.write_string(row, 7, "138%08d" % (i * 31 % 100000000))
        sheet.write_string(row, 8, "地址%d号" % i)
        if i % 100:
            sheet.write_string(row, 9, "已完成")
        sheet.write_number(row, 10, i % 101 - 50.5)
        sheet.write_boolean(row, 11, i % 3 == 0)
    book.close()


def main():
    if sys.argv[1] == "--make":
        make_workbook(int(sys.argv[2]), sys.argv[3])
        return
    path = sys.argv[1]
    print("%s: %.1f MB" % (path, os.path.getsize(path) / 1e6))
    for name, script in READERS.items():
        # ru_maxrss of the children is the largest so far: the costliest readers run last.
        wall, peak = measure(script, path)
        print("| %s | %.2f | %.0f |" % (name, wall, peak))


if __name__ == "__main__":
    main()
