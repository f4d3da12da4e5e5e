// Numbers as text: Excel's General reading (python-calamine's typed values as the tool shows them)
// and a cell's number format code applied as Excel's "save as CSV" writes the shown text.
#pragma once
#include <string>
#include <string_view>

#include "xlsx/workbook.hpp"

namespace core::xlsx {

// 15 significant digits, whole numbers without ".0"; a date, date and time, time or duration
// (ISO, to the second) where the style shows the number as one.
void general_number(double value, Shown shown, bool date1904, std::string& out);

}  // namespace core::xlsx

namespace core::xlsx {

// `value` as the format `code` shows it, appended to `out`; false (and nothing appended) where the
// code is General, shows this value as text or as ####, or uses what is not applied exactly
// (docs/guide.md lists it): the caller then shows the General text.
bool render_number(double value, std::string_view code, bool date1904, std::string& out);

}  // namespace core::xlsx
