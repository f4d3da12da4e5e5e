// The regions of the window, top to bottom; each is defined in the unit named after it.
#pragma once
#include "layout/table.hpp"

namespace dpu::layout {

extern const Region header_bar;           // "使用必读" at the right end of the top bar
extern const Region explanation_panel;    // the captioned, read-only explanation text
extern const Region settings_source_row;  // settings panel, first row: folders, file type, sheet, xls转xlsx
extern const Region settings_output_row;  // settings panel, second row: save options, encodings, separators
extern const Region function_row_1;       // panels 1 (column filter) and 2 (equal split)
extern const Region function_row_3;       // panel 3 (classify rows by a column)
extern const Region function_row_4;       // panel 4 (find and replace)
extern const Region function_row_5;       // panel 5 (delete rows)
extern const Region function_row_6;       // panels 6 (merge files) and 7 (insert header)
extern const Region function_row_8;       // panel 8 (merge two files on matching columns)
extern const Region status_line;          // the red status text at the bottom

}  // namespace dpu::layout
