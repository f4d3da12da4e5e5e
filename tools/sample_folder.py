"""Writes the sample folder that the demo, the guide's first run and the tests use.

    python tools/sample_folder.py DIR

Deterministic (the same bytes every time), small, and built to show what real exports hold: GBK
and UTF-8-with-BOM files with Chinese headers, IDs with leading zeros, quoted fields with commas,
quotes and line breaks, a semicolon file, a tab file, a ragged file, an empty file, a header-only
file, an Excel lock file and a 表1/表2 pair for the join."""
import csv
import io
import os
import random
import sys

CITIES = ["北京", "上海", "广州", "深圳", "杭州", "成都", "武汉", "南京"]
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗"
GIVEN = ["伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀英"]
STATES = ["已完成", "已完成", "已完成", "待发货", "已取消"]
PRODUCTS = ["A4复印纸", "签字笔(黑)", "文件夹", "订书机", "计算器", "白板笔", "便利贴", "档案盒"]
NOTES = ["", "", "", "加急", "请开增值税发票", "送货前电话联系, 谢谢", "地址：东区3号楼\n2单元401",
         "客户说\"尽快\"", "分两次送货，先送一半"]

# The sample's files: name → (encoding, separator). The builders below give their rows.
ORDERS = "订单_GBK.csv"
CUSTOMERS = "客户_UTF8_BOM.csv"
STOCK = "库存_分号.csv"
STAFF = "员工_制表符.csv"
STORES = "门店_不齐.csv"
EMPTY = "空文件.csv"
HEADER_ONLY = "仅表头.csv"
LOCK = "~$订单_GBK.csv"
TABLE1 = "订单表1.csv"
TABLE2 = "客户表2.csv"
NOT_CSV = "说明.txt"


def _name(rng: random.Random) -> str:
    return rng.choice(SURNAMES) + rng.choice(GIVEN)


def _orders(rng: random.Random, count: int, customers: int):
    rows = [["订单编号", "客户编号", "客户名称", "城市", "商品", "数量", "金额", "下单日期", "状态", "备注"]]
    for number in range(1, count + 1):
        quantity = rng.randint(1, 50)
        price = rng.choice(["1.50", "12.00", "3.20", "45.80", "128.00"])
        amount = "%.2f" % (quantity * float(price))
        rows.append(["%08d" % number, "%06d" % rng.randint(1, customers), _name(rng),
                     rng.choice(CITIES + [""]), rng.choice(PRODUCTS), str(quantity), amount,
                     "2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28)), rng.choice(STATES + [""]),
                     rng.choice(NOTES)])
    # Rows an export really has: every cell empty, and an amount written with a thousands comma.
    rows[7] = [""] * len(rows[0])
    rows[12][6] = "1,234.50"
    return rows


def _customers(rng: random.Random, count: int):
    rows = [["客户编号", "姓名", "电话", "城市", "等级"]]
    for number in range(1, count + 1):
        rows.append(["%06d" % number, _name(rng), "0%d-%08d" % (rng.randint(10, 99), rng.randint(0, 99999999)),
                     rng.choice(CITIES), rng.choice(["普通", "银卡", "金卡"])])
    return rows


def _stock(rng: random.Random):
    rows = [["商品编码", "商品", "库存", "单价"]]
    for number, product in enumerate(PRODUCTS, 1):
        rows.append(["SP%04d" % number, product, str(rng.randint(0, 500)), "%d,%02d" % (rng.randint(1, 99),
                                                                                       rng.randint(0, 99))])
    return rows


def _staff(rng: random.Random):
    rows = [["工号", "姓名", "部门", "入职日期"]]
    for number in range(1, 31):
        rows.append(["%05d" % number, _name(rng), rng.choice(["财务部", "销售部", "仓储部", "行政部"]),
                     "20%02d-%02d-01" % (rng.randint(10, 23), rng.randint(1, 12))])
    return rows


def _stores():
    """Some rows shorter and some longer than the header, as hand-edited exports have."""
    return [["门店编号", "门店", "城市", "店长"],
            ["001", "朝阳店", "北京", "王伟"],
            ["002", "浦东店", "上海"],
            ["003", "天河店", "广州", "李娜", "兼任"],
            ["004", "南山店", "深圳", "张敏"],
            ["005", "西湖店"]]


def _table1(rng: random.Random):
    rows = [["客户编号", "订单编号", "金额", "城市"]]
    for number in range(1, 41):
        rows.append(["%06d" % rng.randint(1, 25), "DD%05d" % number, "%.2f" % (rng.randint(100, 99999) / 100),
                     rng.choice(CITIES)])
    return rows


def _table2(rng: random.Random):
    """Customers 000001..000020 (so some of table 1's keys have no match and some customers no
    orders), with 000005 listed twice, as a careless export has it."""
    rows = [["客户编号", "客户名称", "城市", "等级"]]
    for number in range(1, 21):
        rows.append(["%06d" % number, _name(rng), rng.choice(CITIES), rng.choice(["普通", "银卡", "金卡"])])
    rows.append(["000005", "黄静(重复)", "杭州", "普通"])
    return rows


def _csv_bytes(rows, encoding: str, separator: str = ",") -> bytes:
    text = io.StringIO(newline="")
    csv.writer(text, delimiter=separator, lineterminator="\r\n").writerows(rows)
    return text.getvalue().encode(encoding)


def sample_files():
    """name → bytes of every file of the sample folder."""
    rng = random.Random(20240601)
    return {
        ORDERS: _csv_bytes(_orders(rng, 200, 60), "gbk"),
        CUSTOMERS: _csv_bytes(_customers(rng, 60), "utf-8-sig"),
        STOCK: _csv_bytes(_stock(rng), "utf-8", ";"),
        STAFF: _csv_bytes(_staff(rng), "gbk", "\t"),
        STORES: _csv_bytes(_stores(), "utf-8"),
        EMPTY: b"",
        HEADER_ONLY: _csv_bytes([["编号", "名称", "备注"]], "utf-8"),
        LOCK: b"\x0cExcel\x00\x00lock",
        TABLE1: _csv_bytes(_table1(rng), "gbk"),
        TABLE2: _csv_bytes(_table2(rng), "utf-8-sig"),
        NOT_CSV: "这个文件不是 CSV，任何功能都不会处理它。\n".encode("utf-8"),
    }


def make_sample_folder(path: str) -> str:
    """Creates `path` (if needed) and writes the sample files into it; returns the path."""
    os.makedirs(path, exist_ok=True)
    for name, data in sample_files().items():
        with open(os.path.join(path, name), "wb") as stream:
            stream.write(data)
    return path


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python tools/sample_folder.py DIR")
    print(make_sample_folder(sys.argv[1]))
