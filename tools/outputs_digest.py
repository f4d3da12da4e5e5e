"""Runs every function of the tool on the sample folder (as CSV and as XLSX) with the usual option
variants, and prints one line per output file and per --json report: its case, its name and the
sha256 of its bytes. Two runs' lines are the same when a refactoring changed no output.

    PYTHONPATH=$(bash tools/build.sh):src .venv/3.8/bin/python tools/outputs_digest.py > before.txt

Run logs are left out (their names and lines hold the time); so is the report's log path. A
folder of files that fail, each in its own way, shows the messages of the reports too."""
import csv
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_folder  # noqa: E402

# name → the function and its options (the source folder and --out are added).
CASES = {
    "columns-names": ["columns", "--names", "订单编号,城市,金额"],
    "columns-numbers": ["columns", "--numbers", "3,1-2"],
    "split": ["split", "--rows", "50"],
    "classify-auto": ["classify", "--column", "城市", "--auto"],
    "classify-values": ["classify", "--column", "城市", "--values", "北京,上海,不在"],
    "replace-literal": ["replace", "--find", "北京", "--with", "京"],
    "replace-fill-empty-column": ["replace", "--find", "", "--with", "无", "--column", "城市"],
    "replace-regex": ["replace", "--regex", "--find", r"(\d)(\d)", "--with", r"\2\1"],
    "replace-regex-column": ["replace", "--regex", "--find", "^(.)", "--with", "「\\1」", "--column", "备注"],
    "replace-regex-python": ["replace", "--regex", "--find", r"(?<=\d)0", "--with", "O"],
    "delete-all-empty": ["delete-rows", "--all-empty"],
    "delete-any-empty": ["delete-rows", "--any-empty"],
    "delete-equals": ["delete-rows", "--column", "状态", "--value", "已完成"],
    "delete-equals-empty": ["delete-rows", "--column", "城市", "--value", ""],
    "merge-aligned": ["merge"],
    "merge-aligned-source": ["merge", "--source-column"],
    "merge-direct": ["merge", "--direct"],
    "merge-direct-source": ["merge", "--direct", "--source-column"],
    "header": ["header", "--names", "甲,乙,丙"],
    "join-table1": ["join", "--keys", "客户编号", "--keep", "table1"],
    "join-table2": ["join", "--keys", "客户编号", "--keep", "table2"],
    "join-both": ["join", "--keys", "客户编号", "--keep", "both"],
    "join-common": ["join", "--keys", "客户编号", "--keep", "common"],
    "out-utf8": ["columns", "--numbers", "1-4", "--out-encoding", "utf-8"],
    "out-utf8-sig-tab": ["split", "--rows", "1000", "--out-encoding", "utf-8-sig", "--out-sep", "tab"],
    "out-gbk-semicolon": ["delete-rows", "--any-empty", "--out-encoding", "gbk", "--out-sep", "semicolon"],
    "out-gb18030-space": ["merge", "--out-encoding", "gb18030", "--out-sep", "space"],
    "in-gb18030-comma": ["split", "--rows", "1000", "--encoding", "gb18030", "--sep", "comma"],
    "in-utf8": ["split", "--rows", "1000", "--encoding", "utf-8"],
    "xlsx-out": ["classify", "--column", "城市", "--auto", "--xlsx"],
    "xlsx-out-join": ["join", "--keys", "客户编号", "--keep", "both", "--xlsx"],
    "xlsx-out-auto-types": ["merge", "--xlsx", "--auto-types"],
}
# Files that fail, each in its own way, and the cases run on a folder of them: the reports' words.
BAD_FILES = {
    "引号未闭合.csv": b'a,b\n1,"open\n2,3\n',
    "坏字节.csv": "名,值\n张三,1\n".encode("utf-8") + b"\xff\xfe,2\n",
    "带BOM的GBK.csv": b"\xef\xbb\xbf" + "名,值\n张三,1\n".encode("gbk"),
    "NUL.csv": b"a,b\n1,\x002\n",
    "表情.csv": "名,值\n张三,😀\n".encode("utf-8"),
    "回溯.csv": b"a\n" + b"a" * 40 + b"!\n",
}
BAD_CASES = {
    "bad-copy-gbk-out": ["columns", "--numbers", "1-2", "--out-encoding", "gbk"],
    "bad-split-as-gbk": ["split", "--rows", "10", "--encoding", "gbk"],
    "bad-split-as-gb18030": ["split", "--rows", "10", "--encoding", "gb18030"],
    "bad-split-as-utf8": ["split", "--rows", "10", "--encoding", "utf-8"],
    "bad-merge-gbk-out": ["merge", "--out-encoding", "gbk"],
    "bad-regex": ["replace", "--regex", "--find", "(a+)+$", "--with", "b"],
}
# Cases also run on the XLSX copy of the sample folder (--type xlsx).
XLSX_CASES = ["columns-names", "split", "classify-auto", "classify-values", "replace-literal", "replace-regex",
              "delete-any-empty", "delete-equals", "merge-aligned", "merge-direct-source", "header", "join-both",
              "join-common", "out-gbk-semicolon", "xlsx-out", "xlsx-out-auto-types"]


def xlsx_folder(csv_folder: str, folder: str) -> str:
    """The sample's CSV files as workbooks of one sheet (cells as text), under the same names."""
    import openpyxl
    os.makedirs(folder)
    for name, data in sorted(sample_folder.sample_files().items()):
        if not name.endswith(".csv") or name.startswith("~$") or not data:
            continue
        separator = {sample_folder.STOCK: ";", sample_folder.STAFF: "\t"}.get(name, ",")
        for encoding in ("utf-8-sig", "gb18030"):
            try:
                text = data.decode(encoding)
                break
            except UnicodeDecodeError:
                continue
        book = openpyxl.Workbook()
        for row in csv.reader(io.StringIO(text, newline=""), delimiter=separator):
            book.active.append(row)
        path = os.path.join(folder, name[:-4] + ".xlsx")
        book.save(path)
        # A workbook's zip holds the time it was saved: the cells are what the runs read.
    return folder


def relative(value, roots):
    if isinstance(value, str):
        for root in roots:
            value = value.replace(root + os.sep, "").replace(root, "")
        return value
    if isinstance(value, list):
        return [relative(item, roots) for item in value]
    if isinstance(value, dict):
        return {key: ("<log>" if key == "log" and item else relative(item, roots)) for key, item in value.items()}
    return value


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()[:20]


def file_digest(path: str) -> str:
    """A file's bytes; a workbook's parts, uncompressed and by name, so that the zip around them (its
    compression and its records) is not taken for a change of what the workbook holds."""
    if path.endswith(".xlsx"):
        with zipfile.ZipFile(path) as book:
            return digest(b"".join(name.encode() + b"\0" + book.read(name) for name in sorted(book.namelist())))
    with open(path, "rb") as stream:
        return digest(stream.read())


def run_case(name, args, source, work, file_type, verbose=False):
    out = os.path.join(work, "out-" + name + ("-xlsx" if file_type else ""))
    os.makedirs(out)
    command = [sys.executable, "-m", "dataprocess"] + args[:1] + [source] + args[1:] + ["--out", out, "--json", "--yes"]
    if file_type:
        command += ["--type", file_type]
    result = subprocess.run(command, capture_output=True, timeout=300)
    label = name + (" [xlsx]" if file_type else "")
    report = relative(json.loads(result.stdout.decode("utf-8")), [out, source])
    lines = ["%s exit=%d report %s" % (label, result.returncode,
                                        digest(json.dumps(report, sort_keys=True, ensure_ascii=False).encode()))]
    if verbose:
        lines += ["%s message %s" % (label, entry["message"]) for entry in report.get("files", [])]
    for file_name in sorted(os.listdir(out)):
        if file_name.startswith("dataprocess-log_"):
            continue
        lines.append("%s %s %s" % (label, file_name, file_digest(os.path.join(out, file_name))))
    return lines


def main() -> int:
    with tempfile.TemporaryDirectory() as work:
        source = sample_folder.make_sample_folder(os.path.join(work, "sample"))
        workbooks = xlsx_folder(source, os.path.join(work, "sample-xlsx"))
        for name, args in CASES.items():
            print("\n".join(run_case(name, args, source, work, None)), flush=True)
        for name in XLSX_CASES:
            print("\n".join(run_case(name, CASES[name], workbooks, work, "xlsx")), flush=True)
        bad = os.path.join(work, "bad")
        os.makedirs(bad)
        for name, data in BAD_FILES.items():
            with open(os.path.join(bad, name), "wb") as stream:
                stream.write(data)
        for name, args in BAD_CASES.items():
            print("\n".join(run_case(name, args, bad, work, None, verbose=True)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
