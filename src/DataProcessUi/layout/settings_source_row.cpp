// The settings panel's frame and its first row: the source and save folder boxes, the csv/xlsx
// choice, the sheet check button and entry, and the "xls转xlsx" button.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Full-width colon after "设置"; every other mark is ASCII.
constexpr const char kCaption[] =
    "设置：(各项功能仅支持xlsx格式文件,[xls转xlsx]需电脑装有微软office2010及以上版本,其他功能不需要!)";

const Statement kSettingsSourceRow[] = {
    create(110, local("frameSetup"), ttk("Frame"), self),
    pack(111, local("frameSetup"), {{"side", tk("TOP")}, {"fill", tk("X")}, {"pady", num(4)}}),
    create(114, local("lblFrameSrcFolder"), ttk("LabelFrame"), local("frameSetup"), {{"text", text(kCaption)}}),
    pack(115, local("lblFrameSrcFolder"),
         {{"side", tk("TOP")}, {"padx", num(4)}, {"fill", tk("X")}, {"ipady", num(1)}, {"ipadx", num(1)}}),
    create(118, local("frameSetup1"), ttk("Frame"), local("lblFrameSrcFolder"),
           {{"relief", tk("GROOVE")}, {"borderwidth", num(1)}}),
    pack(119, local("frameSetup1"),
         {{"side", tk("TOP")}, {"fill", tk("X")}, {"padx", num(6)}, {"pady", num(2)}, {"ipady", num(2)}}),

    // The folder boxes: classic sunken labels showing what the host stores; they share the spare width.
    make(122, attr("sVarLblSrcFolder"), tk("StringVar")),
    create(123, local("lblSrcFolder"), tk("Label"), local("frameSetup1"),
           {{"relief", text("sunken")}, {"anchor", tk("W")}, {"textvariable", attr("sVarLblSrcFolder")}, {"width", num(26)}}),
    pack(124, local("lblSrcFolder"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(2)}}),
    bind(125, local("lblSrcFolder"), "<Button-1>", "on_lblSrcFolder_click"),

    make(128, attr("sVarLblSaveFolder"), tk("StringVar")),
    create(129, local("lblSaveFolder"), tk("Label"), local("frameSetup1"),
           {{"relief", text("sunken")}, {"anchor", tk("W")}, {"textvariable", attr("sVarLblSaveFolder")}, {"width", num(31)}}),
    pack(130, local("lblSaveFolder"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)}}),
    bind(131, local("lblSaveFolder"), "<Button-1>", "on_lblSaveFolder_click"),

    // File type: set before the buttons exist, so "csv" shows selected from the start.
    make(134, attr("sVarFilesType"), tk("StringVar")),
    set(135, attr("sVarFilesType"), text("csv")),
    create(137, local("rbtnFilesTypeCsv"), ttk("Radiobutton"), local("frameSetup1"),
           {{"text", text("csv")}, {"variable", attr("sVarFilesType")}, {"value", text("csv")}}),
    pack(138, local("rbtnFilesTypeCsv"), {{"side", tk("LEFT")}}),
    bind(139, local("rbtnFilesTypeCsv"), "<Button-1>", "on_selFilesType_click"),
    create(141, local("rbtnFilesTypeXlsx"), ttk("Radiobutton"), local("frameSetup1"),
           {{"text", text("xlsx")}, {"variable", attr("sVarFilesType")}, {"value", text("xlsx")}}),
    pack(142, local("rbtnFilesTypeXlsx"), {{"side", tk("LEFT")}}),
    bind(143, local("rbtnFilesTypeXlsx"), "<Button-1>", "on_selFilesType_click"),

    make(146, attr("bVarShtNum"), tk("BooleanVar")),
    create(147, attr("cbtnShtNum"), ttk("Checkbutton"), local("frameSetup1"),
           {{"text", text("第N张表:")}, {"variable", attr("bVarShtNum")}}),
    pack(148, attr("cbtnShtNum"), {{"side", tk("LEFT")}}),
    bind(149, attr("cbtnShtNum"), "<Button-1>", "on_cbtnShtNum_click"),

    make(152, attr("sVarShtNumOrName"), tk("StringVar")),
    create(153, attr("entryShtNumOrName"), ttk("Entry"), local("frameSetup1"),
           {{"textvariable", attr("sVarShtNumOrName")}, {"width", num(10)}}),
    pack(154, attr("entryShtNumOrName"), {{"side", tk("LEFT")}, {"padx", num(2)}}),
    bind(155, attr("entryShtNumOrName"), "<FocusOut>", "on_entryShtNumOrName_FocusOut"),

    // The one hook given as a command: it runs on release (or the space key), with no event.
    create(158, local("btnXlsToXlsx"), ttk("Button"), local("frameSetup1"), {{"text", text("xls转xlsx")}, {"width", num(8)}}),
    pack(159, local("btnXlsToXlsx"), {{"side", tk("LEFT")}, {"padx", num(2)}}),
    call(160, local("btnXlsToXlsx"), "configure", {}, {{"command", attr("on_btnXlsToXlsx_click")}}),
};

}  // namespace

const Region settings_source_row{kSettingsSourceRow};

}  // namespace dpu::layout
