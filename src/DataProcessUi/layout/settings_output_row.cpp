// The settings panel's second row: save options, then the encoding and separator combo boxes,
// the three groups parted by blank labels.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Entry 0 of each list is its caption; the variable starts on it.
constexpr Value kSrcCsvEncodings[] = {text("源字符编码"), text("gbk"), text("utf-8"), text("utf-8-sig"), text("gb2312"), text("gb18030")};
// Same codecs in the same order as the source list; only the caption differs. The caption is an
// ordinary entry, so it can be picked again, and the variable can hold "新字符编码" instead of a codec
// name.
constexpr Value kNewCsvEncodings[] = {text("新字符编码"), text("gbk"), text("utf-8"), text("utf-8-sig"), text("gb2312"), text("gb18030")};
// These are display labels, not separators: choosing the comma stores the whole text "英文逗号," in
// the variable, so code reading it has to translate the label into a character. Rewording an entry
// changes the value such code sees.
constexpr Value kSrcCsvSeps[] = {text("源分列符"), text("英文逗号,"), text("英文分号;"), text("制表符tab"), text("空格"), text("空白字符")};
// Whitespace is offered for reading only.
constexpr Value kNewCsvSeps[] = {text("新分列符"), text("英文逗号,"), text("英文分号;"), text("制表符tab"), text("空格")};

// frameSetup2 is placed in lblFrameSrcFolder, a local that settings_source_row creates, so that
// region has to run first in the same createUI call; otherwise the create at 163 has no parent.
// The combo boxes all take the same path: assign binds the tuple to a local, item(..., 0) fetches
// its caption, set stores it, and the box appears showing it, for example "源分列符" in
// cmboxSrcCsvSep. A caption is thus written once, in its array, and renaming it needs no other
// edit here. No box has a state option, so ttk leaves it editable and the variable may hold typed
// text that is in no list.
const Statement kSettingsOutputRow[] = {
    create(163, local("frameSetup2"), ttk("Frame"), local("lblFrameSrcFolder"),
           {{"relief", tk("GROOVE")}, {"borderwidth", num(1)}}),
    pack(164, local("frameSetup2"),
         {{"side", tk("TOP")}, {"fill", tk("X")}, {"padx", num(6)}, {"pady", num(0)}, {"ipady", num(2)}}),

    make(167, attr("bVarSaveInSrcPath"), tk("BooleanVar")),
    create(168, local("cbtnSaveInSrcPath"), ttk("Checkbutton"), local("frameSetup2"),
           {{"text", text("源路径保存")}, {"variable", attr("bVarSaveInSrcPath")}}),
    pack(169, local("cbtnSaveInSrcPath"), {{"side", tk("LEFT")}}),

    make(172, attr("bVarSaveAsXlsx"), tk("BooleanVar")),
    create(173, attr("cbtnSaveAsXlsx"), ttk("Checkbutton"), local("frameSetup2"),
           {{"text", text("保存为xlsx文件(不能超104万行)")}, {"variable", attr("bVarSaveAsXlsx")}}),
    pack(174, attr("cbtnSaveAsXlsx"), {{"side", tk("LEFT")}, {"padx", num(8)}}),

    make(177, attr("bVarAutoDataType"), tk("BooleanVar")),
    create(178, local("cbtnAutoDataType"), ttk("Checkbutton"), local("frameSetup2"),
           {{"text", text("自动识别数据类型(默认按文本操作)")}, {"variable", attr("bVarAutoDataType")}}),
    pack(179, local("cbtnAutoDataType"), {{"side", tk("LEFT")}}),

    create(182, local("frameSetup2_lblBlank_1"), ttk("Label"), local("frameSetup2"), {{"text", text("")}, {"width", num(0)}}),
    pack(183, local("frameSetup2_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(5)}}),

    // Each combo box's variable is set to its caption before the box exists; "value" is Tk's
    // unambiguous abbreviation of "values".
    make(186, attr("sVarSrcCsvEncoding"), tk("StringVar")),
    assign(local("srcCsvEncodingTuple"), tuple(kSrcCsvEncodings)),
    set(188, attr("sVarSrcCsvEncoding"), item("srcCsvEncodingTuple", 0)),
    create(189, attr("cmboxSrcCsvEncoding"), ttk("Combobox"), local("frameSetup2"),
           {{"textvariable", attr("sVarSrcCsvEncoding")}, {"value", local("srcCsvEncodingTuple")}, {"width", num(9)}}),
    pack(190, attr("cmboxSrcCsvEncoding"), {{"side", tk("LEFT")}, {"padx", num(0)}}),

    make(193, attr("sVarNewCsvEncoding"), tk("StringVar")),
    assign(local("newCsvEncodingTuple"), tuple(kNewCsvEncodings)),
    set(195, attr("sVarNewCsvEncoding"), item("newCsvEncodingTuple", 0)),
    create(196, attr("cmboxNewCsvEncoding"), ttk("Combobox"), local("frameSetup2"),
           {{"textvariable", attr("sVarNewCsvEncoding")}, {"value", local("newCsvEncodingTuple")}, {"width", num(9)}}),
    pack(197, attr("cmboxNewCsvEncoding"), {{"side", tk("LEFT")}, {"padx", num(2)}}),

    create(200, local("frameSetup2_lblBlank_2"), ttk("Label"), local("frameSetup2"), {{"text", text("")}, {"width", num(0)}}),
    pack(201, local("frameSetup2_lblBlank_2"), {{"side", tk("LEFT")}, {"padx", num(5)}}),

    make(204, attr("sVarSrcCsvSep"), tk("StringVar")),
    assign(local("srcCsvSepTuple"), tuple(kSrcCsvSeps)),
    set(206, attr("sVarSrcCsvSep"), item("srcCsvSepTuple", 0)),
    create(207, attr("cmboxSrcCsvSep"), ttk("Combobox"), local("frameSetup2"),
           {{"textvariable", attr("sVarSrcCsvSep")}, {"value", local("srcCsvSepTuple")}, {"width", num(8)}}),
    pack(208, attr("cmboxSrcCsvSep"), {{"side", tk("LEFT")}, {"padx", num(0)}}),

    make(211, attr("sVarNewCsvSep"), tk("StringVar")),
    assign(local("newCsvSepTuple"), tuple(kNewCsvSeps)),
    set(213, attr("sVarNewCsvSep"), item("newCsvSepTuple", 0)),
    create(214, attr("cmboxNewCsvSep"), ttk("Combobox"), local("frameSetup2"),
           {{"textvariable", attr("sVarNewCsvSep")}, {"value", local("newCsvSepTuple")}, {"width", num(8)}}),
    pack(215, attr("cmboxNewCsvSep"), {{"side", tk("LEFT")}, {"padx", num(2)}}),
};

}  // namespace

// cbtnSaveAsXlsx and the four combo boxes are attributes, so code running later can reach the
// widgets themselves; the other two check buttons are locals with just their variables on self.
// Nothing in this row expands, so spare width stays empty at its right end.
const Region settings_output_row{kSettingsOutputRow};

}  // namespace dpu::layout
