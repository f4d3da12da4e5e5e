"""The benchmark's input files: realistic Chinese order data, generated deterministically.

Rows come in chunks of CHUNK rows, each from its own seeded generator, so a file of n rows is the
first n rows of every larger one (the scaling curve compares like with like) and chunks are made
in parallel.
"""
import csv
import io
import os
import random

CHUNK = 50_000
HEADER = ["编号", "姓名", "客户编号", "城市", "地址", "下单日期", "金额", "数量", "电话", "邮编", "状态", "备注"]
TABLE2_HEADER = ["客户编号", "客户名称", "客户等级", "联系人", "信用额度"]
EXTRA_COLUMN = "来源渠道"  # only in the last of the files to merge

CITIES = ["北京", "上海", "广州", "深圳", "杭州", "南京", "苏州", "成都", "重庆", "武汉", "西安", "天津",
          "长沙", "郑州", "青岛", "济南", "沈阳", "大连", "厦门", "福州", "合肥", "昆明", "南昌", "贵阳",
          "南宁", "太原", "石家庄", "哈尔滨", "长春", "乌鲁木齐"]
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史黎贺顾毛郝龚邵万钱覃武戴孔汤庞樊兰殷施陶洪翟安颜倪严牛温芦季俞章鲁葛伍申尤毕聂柴焦向柳邢骆岳齐"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建国志文辉斌鹏飞宇浩然欣怡子涵雨轩思琪梓晨佳琳"
DISTRICTS = ["朝阳区", "海淀区", "浦东新区", "天河区", "南山区", "西湖区", "鼓楼区", "武侯区", "江北区", "洪山区", "雁塔区", "和平区"]
ESTATES = ["阳光花园", "幸福小区", "锦绣华庭", "翠湖苑", "金色家园", "世纪城", "碧桂园", "万科城", "绿地中心", "滨江国际"]
ROADS = ["人民路", "解放路", "中山路", "建设大道", "和平街", "长江路", "黄河路", "新华路", "文化路", "胜利街", "光明路", "友谊路"]
STATES = ["已完成", "已完成", "已完成", "已发货", "待发货", "已取消"]
NOTES = ["加急", "周末送货", "请电话联系", "发票随货", "老客户", "包装完好", "送货上门", "需要开发票", "已付定金", "门卫代收"]
COMPANY = ["科技", "贸易", "实业", "商贸", "电子", "物流", "食品", "服饰", "建材", "文化"]
LEVELS = ["VIP", "金牌", "银牌", "普通"]
CHANNELS = ["线上", "门店", "电话", "代理"]


def _row(rng, number, keys):
    """One order; about 0.1 % of rows are entirely empty, as exports from other systems have."""
    if rng.random() < 0.001:
        return [""] * len(HEADER)
    city = "" if rng.random() < 0.01 else rng.choice(CITIES)
    address = "%s%s%s%d号" % (city, rng.choice(DISTRICTS), rng.choice(ROADS), rng.randrange(1, 999))
    if rng.random() < 0.8:
        address += rng.choice(ESTATES)
    if rng.random() < 0.3:
        address += ",%d栋%d单元" % (rng.randrange(1, 30), rng.randrange(1, 8))
    roll = rng.random()
    if roll < 0.4:
        note = ""
    elif roll < 0.405:
        note = "%s\n%s" % (rng.choice(NOTES), rng.choice(NOTES))
    elif roll < 0.41:
        note = '客户说"%s"' % rng.choice(NOTES)
    elif roll < 0.43:
        note = "%s,%s" % (rng.choice(NOTES), rng.choice(NOTES))
    else:
        note = rng.choice(NOTES)
    return [
        "%08d" % number,
        rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.randrange(1, 3))),
        "%06d" % rng.randrange(keys),
        city,
        address,
        "20%02d-%02d-%02d" % (rng.randrange(19, 25), rng.randrange(1, 13), rng.randrange(1, 29)),
        "%d.%02d" % (rng.randrange(1, 50000), rng.randrange(100)),
        str(rng.randrange(1, 200)),
        "1%d%d%08d" % (rng.choice((3, 5, 8)), rng.randrange(10), rng.randrange(10 ** 8)),
        "%06d" % (rng.randrange(1, 86) * 10000),
        "" if rng.random() < 0.02 else rng.choice(STATES),
        note,
    ]


def _csv_text(rows):
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerows(rows)
    return buffer.getvalue()


def _order_chunk(args):
    """CSV text of `count` rows from chunk `index` of the order stream (a prefix of the full chunk)."""
    index, count, keys = args
    rng = random.Random("orders/%d" % index)
    return _csv_text(_row(rng, index * CHUNK + i + 1, keys) for i in range(count))


def write_orders(paths, rows, keys, pool):
    """Writes the first `rows` orders to each of `paths` ({encoding: path}), header first."""
    files = {encoding: open(path, "w", encoding=encoding, newline="") for encoding, path in paths.items()}
    try:
        for f in files.values():
            f.write(_csv_text([HEADER]))
        chunks = [(i, min(CHUNK, rows - i * CHUNK), keys) for i in range((rows + CHUNK - 1) // CHUNK)]
        for text in pool.imap(_order_chunk, chunks):
            for f in files.values():
                f.write(text)
    finally:
        for f in files.values():
            f.close()


def _merge_part(args):
    """Part `index` of the files to merge: its own rows, the columns in an order of its own."""
    index, rows, keys, last = args
    rng = random.Random("merge/%d" % index)
    order = list(range(len(HEADER)))
    rng.shuffle(order)
    header = [HEADER[i] for i in order] + ([EXTRA_COLUMN] if last else [])
    body = []
    for i in range(rows):
        row = _row(rng, index * rows + i + 1, keys)
        body.append([row[j] for j in order] + ([rng.choice(CHANNELS)] if last else []))
    return _csv_text([header] + body)


def write_merge_parts(folder, files, rows, keys, pool):
    os.makedirs(folder, exist_ok=True)
    texts = pool.map(_merge_part, [(i, rows, keys, i == files - 1) for i in range(files)])
    for i, text in enumerate(texts):
        with open(os.path.join(folder, "part_%02d.csv" % i), "w", encoding="utf-8", newline="") as f:
            f.write(text)


def write_table2(path, rows):
    """The join's right side: unique keys from rows/10 on, in shuffled order, so that both sides
    have keys the other lacks (the orders' keys run from 0 to key_space(rows))."""
    rng = random.Random("table2")
    keys = list(range(rows // 10, rows // 10 + rows))
    rng.shuffle(keys)
    body = [["%06d" % key,
             "%s%s%s有限公司" % (rng.choice(CITIES), rng.choice(SURNAMES) + rng.choice(GIVEN), rng.choice(COMPANY)),
             rng.choice(LEVELS),
             rng.choice(SURNAMES) + rng.choice(GIVEN),
             str(rng.randrange(1, 100) * 1000)] for key in keys]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(_csv_text([TABLE2_HEADER] + body))


def key_space(table2_rows):
    """The orders' keys: 0 to 1.2 x the rows of table 2 (for 100,000: 0..119999)."""
    return table2_rows * 12 // 10


def write_xlsx(source, target):
    """The CSV's records as one sheet of text cells (xlsxwriter, constant memory)."""
    import xlsxwriter
    book = xlsxwriter.Workbook(target, {"constant_memory": True, "strings_to_numbers": False,
                                        "strings_to_formulas": False, "strings_to_urls": False})
    sheet = book.add_worksheet()
    with open(source, encoding="utf-8", newline="") as f:
        for number, row in enumerate(csv.reader(f)):
            sheet.write_row(number, 0, row)
    book.close()
