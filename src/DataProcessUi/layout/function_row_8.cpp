// The function row of panel 8: merge two files on matching columns, keeping the rows chosen by
// four radio buttons (which fire no hook).
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Full-width colon, parentheses and commas; the "!" is ASCII.
constexpr const char kPanel8Caption[] =
    "功能八：2个文件匹配多列合并（文件夹中可有多个表1结尾文件和一个表2结尾文件，多个表头名称用英文逗号分隔，具体操作请看视频教程!）";

// The four radio buttons form a group because they share sVarRetainData; clicking one overwrites
// the string and the others turn off by themselves. With no hook to report the change, the
// variable is the record of the choice, and a reader has to compare the full Chinese text: at the
// start it is "保留表1所有数据", which matches rbtnRetainLeft. If that button's value changes, the set at
// 480 must change with it, or no button starts selected. entryIntersectionMerge is the one
// expanding child, so it takes the width the others leave, which is little in a narrow window.
const Statement kFunctionRow8[] = {
    create(467, local("frameFunction8"), ttk("Frame"), self),
    pack(468, local("frameFunction8"), {{"side", tk("TOP")}, {"fill", tk("X")}, {"pady", num(4)}}),
    create(471, local("lblFrameFunction8"), ttk("LabelFrame"), local("frameFunction8"), {{"text", text(kPanel8Caption)}}),
    pack(472, local("lblFrameFunction8"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(475, local("lblFrameFunction8_lblBlank_1"), ttk("Label"), local("lblFrameFunction8"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(476, local("lblFrameFunction8_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),

    make(479, attr("sVarRetainData"), tk("StringVar")),
    set(480, attr("sVarRetainData"), text("保留表1所有数据")),
    create(482, local("rbtnRetainLeft"), ttk("Radiobutton"), local("lblFrameFunction8"),
           {{"text", text("保留表1所有数据")}, {"value", text("保留表1所有数据")}, {"variable", attr("sVarRetainData")}}),
    pack(483, local("rbtnRetainLeft"), {{"side", tk("LEFT")}}),
    create(485, local("rbtnRetainRight"), ttk("Radiobutton"), local("lblFrameFunction8"),
           {{"text", text("保留表2所有数据")}, {"value", text("保留表2所有数据")}, {"variable", attr("sVarRetainData")}}),
    pack(486, local("rbtnRetainRight"), {{"side", tk("LEFT")}}),
    create(488, local("rbtnRetainOuter"), ttk("Radiobutton"), local("lblFrameFunction8"),
           {{"text", text("保留两表所有数据")}, {"value", text("保留两表所有数据")}, {"variable", attr("sVarRetainData")}}),
    pack(489, local("rbtnRetainOuter"), {{"side", tk("LEFT")}}),
    create(491, local("rbtnRetainInner"), ttk("Radiobutton"), local("lblFrameFunction8"),
           {{"text", text("保留两表共有数据")}, {"value", text("保留两表共有数据")}, {"variable", attr("sVarRetainData")}}),
    pack(492, local("rbtnRetainInner"), {{"side", tk("LEFT")}}),

    create(495, local("lblIntersectionMerge"), ttk("Label"), local("lblFrameFunction8"), {{"text", text(" 匹配列(表头):")}}),
    pack(496, local("lblIntersectionMerge"), {{"side", tk("LEFT")}}),
    make(499, attr("sVarIntersectionMerge"), tk("StringVar")),
    create(500, local("entryIntersectionMerge"), ttk("Entry"), local("lblFrameFunction8"),
           {{"textvariable", attr("sVarIntersectionMerge")}}),
    pack(501, local("entryIntersectionMerge"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),

    // The only Boolean of the window that starts true.
    make(504, attr("bVarSaveWithTime"), tk("BooleanVar")),
    set(505, attr("bVarSaveWithTime"), yes),
    create(506, local("cbtnSaveWithTime"), ttk("Checkbutton"), local("lblFrameFunction8"),
           {{"text", text("名称带时间")}, {"variable", attr("bVarSaveWithTime")}}),
    pack(507, local("cbtnSaveWithTime"), {{"side", tk("LEFT")}}),
    create(510, local("btnIntersectionMerge"), ttk("Button"), local("lblFrameFunction8"), {{"text", text("合并")}}),
    pack(511, local("btnIntersectionMerge"), {{"side", tk("LEFT")}, {"padx", num(4)}}),
    bind(512, local("btnIntersectionMerge"), "<Button-1>", "on_btnIntersectionMerge_click"),
};

}  // namespace

// bVarSaveWithTime is set explicitly because a BooleanVar without a value reads as false; without
// the statement at 505 the box would start unticked. The set could also follow the check button,
// since the widget follows its variable, but placed first it means the box never holds the other
// state. btnIntersectionMerge is packed last and so is the first to lose room when the row is
// wider than the window.
const Region function_row_8{kFunctionRow8};

}  // namespace dpu::layout
