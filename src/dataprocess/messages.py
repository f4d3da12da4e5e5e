"""The tool's sentences, grouped by kind. A settings error is a template: `{option}` is the option
at fault and `{names}`, `{find}`... other options, spelt by the front end that shows it (`--find`
on a terminal, 「查找」 in the window); `{function}` is "split 功能" on a terminal and nothing in the
window, whose status line leads with the button's label; `{0}`, `{1}`... are the user's own texts,
put in as they are. The other sentences are templates for `%`, except the few written with
`{}`, which are for str.format."""
import errno

# --- settings: a bad option value ----------------------------------------------------------------
# What {function} reads on a terminal.
FUNCTION_WORD = "%s 功能"
SETTINGS = {
    "no_function": "没有“{0}”这个功能，可选：{1}",
    "no_window_function": "没有“{0}”这个功能",
    "not_for_function": "{option} 不适用于 {0} 功能",
    "required": "{function}需要填写 {option}",
    "not_a_list": "{option}：应填写文字（如“A,B”）或文字列表，实际是 {0!r}",
    "empty_item": "{option}：“{0}”中第 {1} 项是空的（两个逗号之间或末尾没有内容）",
    "not_an_integer": "{option}：应填写整数，实际是 {0!r}",
    "too_small": "{option}：“{0}”不是不小于 {1} 的整数",
    "not_a_number_or_range": "{option}：“{0}”既不是列号，也不是 2-5 这样的范围",
    "backwards_range": "{option}：“{0}”有误：列号从 1 开始，范围要从小到大",
    "too_many_columns": "{option}：列出的列超过 {0} 个（到“{1}”为止）；最多 {0} 个，与一张 XLSX 工作表的列数相同",
    "not_a_choice": "{option}：“{0}”不是可选值，可选：{1}",
    "bad_regex": "{option}：正则表达式“{0}”写法有误（{1}）",
    "replacement_mismatch": "{option}：替换内容“{0}”与正则表达式“{1}”不相符（{2}）",
    "no_folder": "{option}：没有指定文件夹",
    "folder_missing": "{option}：「{0}」不存在",
    "not_a_folder": "{option}：「{0}」不是文件夹",
    "not_a_flag": "{option}：应为 true 或 false，实际是 {0!r}",
    "not_text": "{option}：应填写文字",
    "one_sheet": "{sheet_number} 和 {sheet_name} 只能用其中一个",
    "sheet_for_xlsx": "{sheet_number} 和 {sheet_name} 只用于 {type} xlsx",
    "names_or_numbers": "{function}需要 {names} 或 {numbers}（二选一）",
    "values_or_auto": "{function}需要 {values} 或 {auto}",
    "values_and_auto": "{values} 和 {auto} 只能用其中一个",
    "find_with_text": "{find} 和 {with_} 应填写文字",
    "find_and_with": "{function}需要 {find} 和 {with_}",
    "nothing_to_replace": "{find} 和 {with_} 都是空的：没有要替换的内容（{find} 为空时，用 {with_} 填充空单元格）",
    "one_kind_of_row": "{function}需要且只能选一种：{all_empty}、{any_empty}、{column} C {value} V",
    "value_needs_column": "{value} 要和 {column} 一起用",
    "choose_kind_of_row": "请选择要删除哪种行",
    "choose_source": "请先选择源文件夹（点击左上方的源文件夹框）",
    "choose_save_folder": "请选择保存文件夹，或勾选「源路径保存」把结果存在源文件旁边",
    "source_unlistable": "{option}：无法列出「{0}」中的文件（{1}）",
    "out_unwritable": "{option}：无法在「{0}」中写入文件（{1}）",
}

# --- a run: waiting, the folder, the units of work ---------------------------------------------
# Told through progress (a Progress with index 0: before any file) while another run holds the folder.
WAITING = "另一次运行正在使用「%s」：等它结束后再开始（可以取消）…"
CANCELLED = "已取消"
# What a folder without a file of the chosen type may hold instead, and what to do with such files.
OTHER_FILES = {
    ".csv": "请把文件类型选为 csv（--type csv）",
    ".xlsx": "请把文件类型选为 xlsx（--type xlsx）",
    ".xls": "这是 Excel 97–2003 工作簿，请先用“xls转xlsx”（xls2xlsx）把它们转换为 .xlsx",
}
ALREADY_CONVERTED = "它们已是 xlsx 文件，不需要转换"
OTHER_FILES_FOUND = "有 %d 个 %s 文件：%s"
PASSED_OVER = "%d 个跳过（原因见各自的说明）"
NO_INPUTS = "「%s」中没有%s %s 文件%s"
PROCESSABLE = "可处理的"
ONE_TABLE2 = "匹配合并需要「%s」中有且只有一个文件名以“%s”结尾的文件，实际找到 %d 个%s"
NO_TABLE1 = "匹配合并：「%s」中没有文件名以“%s”结尾的文件"
FILES_COUNT = "%d 个文件"
UNLISTABLE = "无法列出「%s」中的文件（%s）"
LOG_UNWRITABLE = "无法在「%s」中写入本次运行的日志（%s）"

# --- a run: one file's failure -----------------------------------------------------------------
# The system's reasons that office work meets, in plain words (others keep the system's text).
SYSTEM_ERRORS = {
    errno.ENOENT: "文件不存在（可能已被移走或删除）",
    errno.EACCES: "没有权限（文件可能正被其他程序打开，或设为只读）",
    errno.EPERM: "没有权限（文件可能正被其他程序打开，或设为只读）",
    errno.ENOSPC: "磁盘空间不足",
    errno.EROFS: "磁盘只读，无法写入",
    errno.EISDIR: "这是一个文件夹，不是文件",
    errno.EFBIG: "文件太大，超过了系统允许的大小",
    errno.ESTALE: "临时文件在写出期间被其他程序或用户替换或移走，未写出（结果文件夹可能与他人共用）",
}
BYTES = "%d 字节"
JOIN_OUT_OF_MEMORY = ("内存不足：匹配合并要把表2的全部行放在内存中，放入 %d 行（占用约 %s）时内存用尽；"
                      "请关闭其他程序，或在内存更大的电脑上运行")
OUT_OF_MEMORY = "内存不足：处理时内存用尽；请关闭其他程序，或在内存更大的电脑上运行"
# The core's failures, worded here by their reason from the details the error carries: {offset}
# (a byte offset in the file), {encoding}, {character} and {advice} (INVALID_TEXT_ADVICE's).
_NOT_TEXT = "第 {offset} 字节处的内容不是有效的 {encoding} 文本；"
CORE_REASONS = {
    "nul_byte": ("第 {offset} 字节处是 NUL 字节：不是可用任何支持的编码读取的文本文件（可能是二进制文件，"
                 "或是 UTF-16 导出的文件，请另存为 UTF-8 或 GBK）"),
    "not_a_file": "不是普通文件（文件夹、管道、设备等），不能作为源文件读取",
    "regex_too_complex": ("正则表达式对这个单元格太复杂：匹配要尝试的次数超过了上限（例如 (a+)+$ 这样嵌套的重复）；"
                          "请改写表达式"),
    "record_too_long": "这一行超过 1 GiB（是否有引号没有闭合？）",
    "unclosed_quote": "有一个引号没有闭合：直到文件结束也没有找到配对的引号",
    "invalid_text": _NOT_TEXT + "{advice}",
    "invalid_text_after_bom": _NOT_TEXT + ("文件开头是 UTF-8 的字节顺序标记（BOM），内容却不是 UTF-8 文本："
                                           "请用文本编辑器把它另存为 UTF-8 或 GBK 后再处理"),
    "damaged_utf8": _NOT_TEXT + ("文件的其余部分都是 UTF-8，这里的字节已损坏或文件被截断：请重新导出这个文件"
                                 "（确是 GB18030 文件时，请把源字符编码改为 gb18030）"),
    "overwrites_source": "输出文件会覆盖一个源文件，未写出",
    "undecodable_cell": "含有不是有效 {encoding} 文本的字节",
    "unencodable_character": "字符“{character}”无法用 {encoding} 编码写出；请把新字符编码改为 utf-8 或 gb18030",
}
# What to try when a file's bytes are not text in the encoding it was read with, by that encoding.
INVALID_TEXT_ADVICE = {
    "gbk": "请把源字符编码改为 gb18030 或 auto",
    "gb2312": "请把源字符编码改为 gb18030 或 auto",
    "gb18030": "这个文件既不是 UTF-8 也不是 GB18030 文本",
}
OTHER_INVALID_TEXT_ADVICE = "请把源字符编码改为 auto（GB18030 导出的文件很常见）或 gb18030"
# A failure's place: 「file」第 N 行第 M 列（header）.
FILE = "「%s」"
ROW = "第 %d 行"
COLUMN = "第 %d 列"
COLUMN_NAME = "（%s）"
NAMED_COLUMN = "“%s”列"
AT_BYTE = "第 %d 字节处"
PLACED = "「%s」%s：%s"
FILE_REASON = "「%s」：%s"
UNEXPECTED = "意外的错误（%s）"
SOURCE_CHANGED = "「%s」在读取期间被其他程序修改或删除，未为它写出任何文件"
MANY_OUTPUTS = "「%s」将生成超过 %d 个文件，全部写出吗？"
TOO_MANY_OUTPUTS = "「%s」将生成超过 %d 个文件，未写出任何文件（加 --yes 可允许）"

# --- a run: what one file's entry says beside its counts ---------------------------------------
RAGGED = "%s 行的列数与表头不同"
REPLACED = "替换了 %s 个单元格"
UNLISTED = "%s 行的值不在所填分类中，未写出"
REPEATED_KEYS = "%s 行匹配到表2中重复的匹配值：每一对各写一行"
NOTHING_WRITTEN = "没有要写出的行：未生成文件"
ENCODING = "编码："
DETECTED = "检测为 %s"
TABLE2_ENCODING = "（表2 为 %s）"
RESULT_ENCODING = "，结果为 %s"
WITH_BOM = "（带 BOM：Excel 才能正确显示由不同编码的文件合成的结果）"
TEXT_CELLS = ("XLSX 结果的单元格都是文本：其中的数字不能直接求和（Excel 的 SUM 得 0）；勾选“自动识别数据类型”"
              "（--auto-types）可写成数字")
WILL_CONVERT = "将被转换"
EMPTY_MERGE_INPUT = "空文件：没有内容可合并"

# --- a run: files that are no inputs -----------------------------------------------------------
IS_FOLDER = "是文件夹，不是文件"
IS_FIFO = "是管道（FIFO），不是普通文件"
IS_SOCKET = "是套接字，不是普通文件"
IS_DEVICE = "是设备，不是普通文件"
NOT_REGULAR = "不是普通文件"
LOOPING_LINK = "是循环的链接"
BROKEN_LINK = "是指向不存在的文件的链接"
UNREADABLE = "无法读取（%s）"
EARLIER_OUTPUT = "「%s」是以前运行的结果（记在日志「%s」中），不作为源文件"
# A class's output for the empty value is named so.
EMPTY_VALUE_NAME = "(空值)"

# --- the command line --------------------------------------------------------------------------
USAGE = "用法："
# argparse's complaints in the words of the tool's other messages; any other one keeps its text.
ARGPARSE = (
    (r"the following arguments are required: (.+)", r"缺少必填的选项：\1"),
    (r"one of the arguments (.+) is required", r"需要以下选项之一：\1"),
    (r"argument (\S+): not allowed with argument (\S+)", r"\1 和 \2 只能用其中一个"),
    (r"argument (\S+): invalid choice: '?(.*?)'? \(choose from (.+)\)", r"\1：“\2”不是可选值，可选：\3"),
    (r"argument (\S+): expected one argument", r"\1 后面需要填写一个值"),
    (r"argument (\S+): ignored explicit argument (.+)", r"\1 不带值（却写了 \2）"),
    (r"unrecognized arguments: (.+)", r"无法识别的参数：\1"),
    (r"ambiguous option: (\S+) could match (.+)", r"选项 \1 不明确，可能是：\2"),
)
BAD_OPTION = "选项有误："
ERROR_LINE = "%s：错误：%s\n"
NO_FUNCTION = "缺少功能：%s 或 gui"
NO_DISPLAY = ("dataprocess：窗口需要图形显示，这里没有（%s）；命令行不需要显示，"
              "例如 dataprocess columns SOURCE --names A,B（全部功能见 dataprocess --help）\n")
DISPLAY_UNREACHABLE = "无法连接 $DISPLAY=%s"
DISPLAY_UNSET = "未设置 $DISPLAY"
YES_ANSWERS = ("y", "yes", "是")
CANCELLING = "正在取消…"
# The report's statuses in the words of the human summary.
STATUS_WORDS = {"done": "完成", "failed": "失败", "skipped": "跳过"}
WOULD_WRITE = "将写出"
WROTE = "已写出"
ROWS_READ_WRITTEN = "（读入 %s 行，写出 %s 行）"
TOTALS = "%d 个完成，%d 个失败，%d 个跳过%s%s\n"
AND_CANCELLED = "；已取消"
AND_LOG = "；日志："

# --- the window --------------------------------------------------------------------------------
CHOOSE_SOURCE_TITLE = "选择源文件夹"
CHOOSE_SAVE_TITLE = "选择保存文件夹"
SOURCE_CHOSEN = "已选择源文件夹 "
SAVE_CHOSEN = "结果将保存到 "
NOT_REMEMBERED = "（无法记住这个文件夹：%s）"
FOLDER_UNLISTABLE = "无法列出其中的文件：%s"
FOLDER_HOLDS = "其中有 %d 个 csv、%d 个 xlsx 文件"
FOLDER_HOLDS_XLS = "，%d 个 xls 文件"
JOB_RUNNING = "「%s」正在运行，请等它结束或按 Esc 取消后再按「%s」。"
JOB_STARTING = "%s：开始…"
JOB_AT_FILE = "%s：第 %d/%d 个文件 "
JOB_CANCELLING = "正在取消「%s」…"
JOB_CANCELLING_TO_CLOSE = "正在取消「%s」，清理后关闭窗口…"
JOB_CRASHED = "%s：出错，未完成：%s（%s）"
JOB_CRASHED_TITLE = "%s：出错"
RESULTS_TITLE = "%s：结果"

# --- the window: the end of a run (the status line, the results window) -------------------------
FOLDER_LEAD = "；输出在 "
VERDICT_CANCELLED = "已取消（Esc）"
VERDICT_FAILED = "失败"
VERDICT_PARTLY = "部分完成"
VERDICT_DONE = "完成"
NOTHING_TO_DO = "%s：源文件夹中没有可处理的文件。"
FILES_DONE = "%s 个文件完成"
FILES_FAILED = "%s 个失败（原因见结果窗口）"
FILES_NOT_DONE = "%s 个未处理"
FILES_SKIPPED = "%s 个跳过"
NO_FILE_WRITTEN = "没有写出任何文件"
ROWS_IN_OUT = "读入 %s 行，写出 %s 行"
PARTIAL_REMOVED = "当前文件的部分输出已删除"
RUN_ERROR = "出错：%s"
WRITTEN_FILES = "写出的文件（%s 个）："
MORE_IN_LOG = "……另有 %s 个，见日志"
FAILED_FILES = "失败的文件（%s 个）："
NOTES = "说明："
SKIPPED_FILES = "未处理的文件（%s 个）："
RESULT_FOLDER = "结果文件夹：%s"
LOG = "日志：%s"
OPEN_FOLDER = "打开结果文件夹"
OPEN_LOG = "打开日志"
CLOSE = "关闭"
CANNOT_OPEN = "无法打开「%s」：%s"

# --- the operations: a file that does not fit the options ---------------------------------------
SOURCE_COLUMN = "来源文件"          # the merge's column of each row's file name
TABLE_SUFFIXES = ("_表1", "_表2")   # a join's column named alike in both tables
NO_SUCH_COLUMN = "「%s」没有名为“%s”的列；%s"
ITS_COLUMNS = "它的列有：%s"
NO_COLUMNS = "（无：空文件）"
COLUMN_COUNT = "它有 {:,} 列"
CLOSEST_COLUMNS = "，与“%s”最接近的：%s"
FIRST_COLUMNS = "；前几列：%s……"
EMPTY_FILE = "「%s」是空文件：没有表头行"
EMPTY_SHEET = "「%s」的表“%s”是空的：没有表头行；工作簿中的表有：%s，请选择有数据的表"
MISSING_COUNT = "……（共 {:,} 个）"
NO_SUCH_NUMBER = "「%s」只有 %s 列，没有第 %s 列；%s"
ALL_EMPTY = "所有文件都是空的：没有可合并的内容"
HEADER_MISMATCH = "「%s」有 %d 列，但填写了 %d 个表头名称：%s"

# --- the formats: files that cannot be read or written as asked ---------------------------------
BINARY_FILE = ("不是可用任何支持的编码读取的文本文件（含有 NUL 字节：可能是二进制文件，"
               "或是 UTF-16 导出的文件，请另存为 UTF-8 或 GBK）")
ROW_LIMIT_ADVICE = ("一张 XLSX 工作表最多 1,048,576 行（含表头）；请先用功能二（等量拆分）拆成每份不超过 "
                    "1,048,575 行，或保存为 CSV")
MERGE_AS_CSV = "不勾选“保存为 xlsx”（不加 --xlsx），把合并结果写成 CSV"
SOURCES_AS_CSV = "把各个源文件另存为 CSV，再合并为 CSV"
MERGED_ROW_LIMIT = ("合并结果超过 %s 行：一张 XLSX 工作表最多 1,048,576 行（含表头）；请%s（需要 XLSX 时，再用功能二（等量拆分）"
                    "把它拆成每份不超过 1,048,575 行），或把源文件分成几组分别合并")
REACH = "%s（%s 行 × %s 列）"
SPARSE_CELLS = ("「%s」：表“%s”的单元格从 %s 延伸到 %s，其中只有 %s 个有内容，结果几乎全是空单元格、大得无法处理；"
                "远处的单元格多半是误填的，请在 Excel 中删除多余的行列后保存，再处理")
SPARSE_MERGES = ("「%s」：表“%s”的合并区域延伸到 %s，远超已存的 %s 个单元格，结果过大；请在 Excel 中取消多余的合并后保存，"
                 "再处理")
ENCRYPTED = "「%s」：工作簿设有密码保护，无法读取"
UNREADABLE_WORKBOOK = "「%s」：不是可读取的 %s 工作簿（%s）"
XLS_NOT_XLSX = "「%s」：不是可读取的 XLSX 工作簿（这是 Excel 97–2003 格式的文件，请用“xls转xlsx”转换）"
NOT_ZIP = "「%s」：不是可读取的 XLSX 工作簿（不是 zip 压缩包：%s）"
MISSING_PART = "「%s」：不是可读取的 XLSX 工作簿（缺少部件 %s）"
SHEET = "表“%s”"
WORKBOOK = "工作簿"
WORKSHEET = "工作表"
UNSUPPORTED_COMPRESSION = "「%s」：%s使用了不支持的压缩方式，无法读取（%s：%s）"
DAMAGED = "「%s」：%s已损坏，无法读取（%s：%s）"
NO_SHEET_NUMBER = "「%s」：没有第 %d 张表；工作簿中的表有：%s"
NO_SHEET_NAME = "「%s」：没有名为“%s”的表；工作簿中的表有：%s"
NONE = "（无）"
NO_SHEETS = "「%s」：工作簿中没有任何表"
LONG_CELL = "第 %d 行第 %d 列有 %d 个字符，一个 XLSX 单元格最多 %s 个字符"
TOO_MANY_ROWS = "超过 %s 行：%s"
TOO_MANY_COLUMNS = "第 %d 行有 %d 列，一张 XLSX 工作表最多 %s 列"
# What is wrong in a damaged workbook, by the core's detail (formats.xlsx names them).
XLSX_FAULT_DETAILS = {
    "cell_reference": "单元格引用“%s”无效",
    "row_number": "行号“%s”无效",
    "shared_string": "引用了不存在的共享字符串 %s",
    "method": "压缩方式 %s",
    "rows_out_of_order": "行的顺序错乱",
    "too_many_columns": "超过 16,384 列",
    "too_many_rows": "超过 1,048,576 行",
    "element_too_long": "有过长的元素",
    "unclosed": "XML 不完整",
    "cut_short": "数据不完整，文件可能被截断",
    "no_local_header": "找不到部件的数据",
    "no_zip_directory": "找不到 zip 目录，文件可能被截断",
    "damaged_zip_directory": "zip 目录已损坏",
}
XLSX_INFLATE_DETAIL = "压缩数据已损坏，无法解压"  # zlib's messages, and what the core says when zlib gives none
FORMATTING_KEPT = "已保留格式"
VALUES_ONLY = "只转换了数值（未保留格式）"
OFFICE_TIMEOUT = "LibreOffice 超过 %g 秒仍未完成"
OFFICE_FAILED = "LibreOffice 转换失败（退出码 %d%s）"
XLS_UNREADABLE = "「%s」：无法读取（%s）"
NOT_XLS = "「%s」不是 Excel 97–2003 工作簿（.xls），未转换%s"
IT_IS_UTF16 = "它是 UTF-16 文本（Excel 的“Unicode 文本”）：请用 Excel 或 WPS 打开它，另存为“CSV UTF-8”，按 csv 类型处理"
IT_IS_XML = "它是 XML 表格（Excel 2003 XML）：请用 Excel 或 WPS 打开它，另存为 .xlsx 后再处理"
IT_IS_HTML = "它是网页（HTML）：请用 Excel 或 WPS 打开它，另存为 .xlsx 后再处理"
IT_IS_TEXT = "它是文本文件（如制表符或逗号分隔的导出）：请把扩展名改为 .csv，按 csv 类型处理"
