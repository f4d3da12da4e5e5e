"""Throughput of the core's codecs and regex engine against Python's codecs, Python's re and
iconv, on a generated export of 1,000,000 rows x 12 columns (~150 MB of UTF-8). Not a test.

    python benchmarks/text_bench.py BUILD_FOLDER [--rows N]

BUILD_FOLDER is a configured build (tools/build.sh); the text_bench program is built into it.
Prints a Markdown report. Every figure is the best of several runs, in MB/s of the input.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

CITIES = ["北京", "上海", "广州", "深圳", "杭州", "成都", "武汉", "西安", "南京", "重庆"]
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华"
STATES = ["已完成", "已取消", "配送中", "待付款", ""]
NOTES = ["", "", "请尽快发货", "周末送货，谢谢", "发票抬头：某某有限公司", "call before delivery", "备注 x2"]

# (pattern, replacement): the window's typical regex jobs.
REGEXES = [
    (r"(1\d{2})\d{4}(\d{4})", r"\1****\2"),
    (r"\s+", " "),
    (r"[，,]", ";"),
    (r"^\s*$", "(空)"),
    (r"(?P<y>\d{4})-(?P<m>\d\d)-(?P<d>\d\d)", r"\g<y>年\g<m>月\g<d>日"),
]


def generate(path, rows):
    """Writes a UTF-8 export with no quoting needed (no field holds a comma or a line break)."""
    rng = random.Random(7)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("编号,姓名,城市,地址,下单日期,金额,数量,电话,状态,备注,客户编号,邮编\n")
        for row in range(rows):
            name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.randint(1, 2)))
            city = rng.choice(CITIES)
            address = "%s市%s区%s路%d号%d室" % (city, rng.choice(GIVEN) + rng.choice(GIVEN), rng.choice(GIVEN) + "安",
                                          rng.randint(1, 999), rng.randint(101, 2508))
            out.write("%08d,%s,%s,%s,2019-%02d-%02d,%d.%02d,%d,1%d%09d,%s,%s,%06d,%06d\n" % (
                row + 1, name, city, address, rng.randint(1, 12), rng.randint(1, 28), rng.randint(1, 99999),
                rng.randint(0, 99), rng.randint(1, 20), rng.randint(30, 99), rng.randint(0, 999999999),
                rng.choice(STATES), rng.choice(NOTES), rng.randint(0, 119999), rng.randint(100000, 999999)))


def best(run, rounds=3):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def core(program, *args):
    output = subprocess.run([program] + list(args), check=True, capture_output=True, text=True).stdout
    return float(output.split()[0])


def iconv(source, target, path):
    def run():
        with open(os.devnull, "wb") as sink:
            subprocess.run(["iconv", "-f", source, "-t", target, path], stdout=sink, check=True)
    return os.path.getsize(path) / best(run) / 1e6


def python_codec(path, encoding, direction):
    with open(path, "rb") as file:
        data = file.read()
    size = len(data)
    if direction == "decode":
        return size / best(lambda: data.decode(encoding)) / 1e6
    text = data.decode("utf-8")
    return size / best(lambda: text.encode(encoding)) / 1e6


def python_regex(path, pattern, replacement):
    """re.subn over every cell, streamed by line (the file is UTF-8)."""
    compiled = re.compile(pattern)

    def run():
        with open(path, encoding="utf-8", newline="") as file:
            for line in file:
                for cell in line.rstrip("\n").split(","):
                    compiled.subn(replacement, cell)
    return os.path.getsize(path) / best(run, rounds=1) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=1000000)
    arguments = parser.parse_args()
    subprocess.run(["cmake", "--build", arguments.build, "--target", "text_bench"], check=True, capture_output=True)
    program = os.path.join(arguments.build, "text_bench")
    folder = tempfile.mkdtemp(prefix="text_bench.")
    utf8 = os.path.join(folder, "export.utf8.csv")
    generate(utf8, arguments.rows)
    with open(utf8, encoding="utf-8") as file:
        text = file.read()
    files = {"utf-8": utf8}
    for encoding in ("gbk", "gb18030"):
        files[encoding] = os.path.join(folder, "export.%s.csv" % encoding)
        with open(files[encoding], "wb") as file:
            file.write(text.encode(encoding))
    del text
    print("Input: %d rows x 12 columns; %s." % (arguments.rows, ", ".join(
        "%s %.0f MB" % (encoding, os.path.getsize(path) / 1e6) for encoding, path in files.items())))
    print("Python %s; core built in %s.\n" % (sys.version.split()[0], arguments.build))
    print("| conversion | core | Python's codec | iconv |")
    print("|---|---:|---:|---:|")
    for encoding, path in files.items():
        print("| validate %s | %.0f | | |" % (encoding, core(program, "validate", encoding, path)))
    for encoding in ("gbk", "gb18030"):
        path = files[encoding]
        print("| decode %s → UTF-8 (str for Python) | %.0f | %.0f | %.0f |" % (
            encoding, core(program, "decode", encoding, path), python_codec(path, encoding, "decode"),
            iconv(encoding.upper(), "UTF-8", path)))
        print("| encode UTF-8 (str for Python) → %s | %.0f | %.0f | %.0f |" % (
            encoding, core(program, "encode", encoding, utf8), python_codec(utf8, encoding, "encode"),
            iconv("UTF-8", encoding.upper(), utf8)))
    print("\n| regex over every cell (UTF-8) | core | Python's re |")
    print("|---|---:|---:|")
    for pattern, replacement in REGEXES:
        print("| `%s` → `%s` | %.0f | %.0f |" % (pattern, replacement, core(program, "regex", pattern, replacement, utf8),
                                              python_regex(utf8, pattern, replacement)))
    for path in files.values():
        os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
