"""XLSX peers, each a process of its own:
    python xlsx_peers.py read TOOL XLSX         prints {"rows", "digest"} of every cell as text
    python xlsx_peers.py write TOOL CSV XLSX    writes the CSV's records as one sheet of text cells
    python xlsx_peers.py digest CSV|XLSX        the same digest of a CSV file or (read by calamine) a workbook
The digest hashes every row's cells (empty cells as "", rows padded to the header's width), so a
reader's rows and a written file read back can be compared with the CSV they came from.
"""
import csv
import hashlib
import json
import sys


def digest(rows):
    rows = iter(rows)
    header = [text(v) for v in next(rows)]
    width = len(header)
    h = hashlib.sha256("\x1f".join(header).encode())
    count = 0
    for row in rows:
        cells = [text(v) for v in row][:width]
        h.update(("\x1e" + "\x1f".join(cells + [""] * (width - len(cells)))).encode())
        count += 1
    return {"rows": count, "digest": h.hexdigest()}


def text(value):
    """A cell as a person sees it: 182.0 as 182, empty as ""."""
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def csv_rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        yield from csv.reader(f)


def read_calamine(path):
    from python_calamine import CalamineWorkbook
    return CalamineWorkbook.from_path(path).get_sheet_by_index(0).to_python()


def read_fastexcel(path):
    import fastexcel
    sheet = fastexcel.read_excel(path).load_sheet(0, header_row=None, dtypes="string")
    columns = [column.to_pylist() for column in sheet.to_arrow().columns]
    return zip(*columns)


def read_openpyxl(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    return book.worksheets[0].iter_rows(values_only=True)


def write_rustpy(source, target):
    import polars as pl
    from rustpy_xlsxwriter import write_worksheet
    write_worksheet(pl.read_csv(source, infer_schema=False), target, autofit=False)


def write_xlsxwriter(source, target):
    import xlsxwriter
    book = xlsxwriter.Workbook(target, {"constant_memory": True, "strings_to_numbers": False,
                                        "strings_to_formulas": False, "strings_to_urls": False})
    sheet = book.add_worksheet()
    for number, row in enumerate(csv_rows(source)):
        sheet.write_row(number, 0, row)
    book.close()


def write_pyexcelerate(source, target):
    from pyexcelerate import Workbook
    book = Workbook()
    book.new_sheet("Sheet1", data=list(csv_rows(source)))
    book.save(target)


READERS = {"calamine": read_calamine, "fastexcel": read_fastexcel, "openpyxl": read_openpyxl}
WRITERS = {"rustpy-xlsxwriter": write_rustpy, "xlsxwriter": write_xlsxwriter, "pyexcelerate": write_pyexcelerate}

if __name__ == "__main__":
    action = sys.argv[1]
    if action == "read":
        print(json.dumps(digest(READERS[sys.argv[2]](sys.argv[3]))))
    elif action == "write":
        WRITERS[sys.argv[2]](sys.argv[3], sys.argv[4])
    else:
        path = sys.argv[2]
        print(json.dumps(digest(csv_rows(path) if path.endswith(".csv") else read_calamine(path))))
