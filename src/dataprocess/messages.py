"""The tool's sentences, grouped by kind. A settings error is a template: `{option}` is the option
at fault and `{names}`, `{find}`... other options, spelt by the front end that shows it (`--find`
on a terminal, 「查找」 in the window); `{function}` is "split 功能" on a terminal and nothing in the
window, whose status line leads with the button's label; `{0}`, `{1}`... are the user's own texts,
put in as they are."""

# --- settings: a bad option value ----------------------------------------------------------------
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
