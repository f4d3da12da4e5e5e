/* libxlsxwriter (Debian's libxlsxwriter-dev) in constant-memory mode writing the rows of
 * xlsx_libraries.py, every cell a string: xlsx_libxlsxwriter COUNT PATH. Built and run by it. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const long count = atol(argv[1]);
    /* In constant-memory mode a row is flushed once a later one is begun, so rows must be written
       in ascending order, as the header and the loop below do. */
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL, .use_zip64 = LXW_FALSE};
    lxw_workbook* workbook = workbook_new_opt(argv[2], &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, NULL);
    static const char* header[] = {"编号", "姓名", "城市", "邮编", "数量", "金额", "日期", "电话", "地址", "状态", "温度", "身份证"};
    static const char* cities[] = {"北京", "上海", "广州", "深圳", "杭州", "成都"};
    for (int c = 0; c < 12; ++c) worksheet_write_string(sheet, 0, c, header[c], NULL);
    char cells[12][64];
    for (long i = 0; i < count; ++i) {
        snprintf(cells[0], 64, "%08ld", i + 1);
        snprintf(cells[1], 64, "张%ld", i % 977);
        snprintf(cells[2], 64, "%s", cities[i % 6]);
        /* The cast comes first, so the product is computed in 64 bits even where long has 32. Row
           i = 1 gives "007919", and i = 200 gives 1583800 % 1000000, "583800". */
        snprintf(cells[3], 64, "%06lld", (long long)i * 7919 % 1000000);
        snprintf(cells[4], 64, "%ld", i % 1000 + 1);
        snprintf(cells[5], 64, "%.2f", fmod(i * 0.37, 1000));
        snprintf(cells[6], 64, "2019-07-%02ld", i % 28 + 1);
        snprintf(cells[7], 64, "13800138000");
        /* Rows 7, 107, 207 and so on carry characters that XML must escape. */
        snprintf(cells[8], 64, i % 100 == 7 ? "地址%ld号 & <x>" : "地址%ld号", i);
        snprintf(cells[9], 64, "%s", i % 100 == 0 ? "" : "已完成");
        snprintf(cells[10], 64, "%ld", i % 101 - 50);
        snprintf(cells[11], 64, "%lld", 123456789012345678LL + i);
        /* Empty strings, such as the status of every hundredth row, are skipped and leave no cell.
           Row 0 holds the header, hence i + 1. */
        for (int c = 0; c < 12; ++c)
            if (cells[c][0]) worksheet_write_string(sheet, (lxw_row_t)(i + 1), (lxw_col_t)c, cells[c], NULL);
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}
