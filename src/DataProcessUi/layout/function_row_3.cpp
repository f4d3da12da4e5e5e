// The function row of panel 3: classify rows by the content of a column into several files.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Full-width colon and parentheses; the commas of the title and the hint are ASCII.
constexpr const char kPanel3Caption[] = "功能三：根据列内容分类数据,拆分成多个文件（填写分类名称,并以英文逗号分隔）";

// Each widget is created before its pack line and each variable before the widget that names it,
// because an operand must exist when its statement runs. entryColName and entryRowFilter both
// expand, so the packer divides the spare width between them: 300 extra pixels give about 150
// each, while the labels, check button and button keep their natural width. No set statement
// follows the three make lines, so both entries start empty and the check button starts off,
// tkinter's defaults. The hook is bound to <Button-1>, so it runs on the press, with an event
// object, and the keyboard does not trigger it.
const Statement kFunctionRow3[] = {
    create(273, local("frameFunction3"), ttk("Frame"), self),
    pack(274, local("frameFunction3"), {{"side", tk("TOP")}, {"fill", tk("X")}, {"pady", num(4)}}),
    create(277, local("lblFrameFunction3"), ttk("LabelFrame"), local("frameFunction3"), {{"text", text(kPanel3Caption)}}),
    pack(278, local("lblFrameFunction3"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(281, local("lblFrameFunction3_lblBlank_1"), ttk("Label"), local("lblFrameFunction3"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(282, local("lblFrameFunction3_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    create(285, local("lblColName"), ttk("Label"), local("lblFrameFunction3"), {{"text", text("表头名称:")}}),
    pack(286, local("lblColName"), {{"side", tk("LEFT")}}),
    make(289, attr("sVarColName"), tk("StringVar")),
    create(290, local("entryColName"), ttk("Entry"), local("lblFrameFunction3"), {{"textvariable", attr("sVarColName")}}),
    pack(291, local("entryColName"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    create(294, local("lblFrameFunction3_lblBlank_2"), ttk("Label"), local("lblFrameFunction3"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(295, local("lblFrameFunction3_lblBlank_2"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    create(298, local("lblRowFilter"), ttk("Label"), local("lblFrameFunction3"), {{"text", text("分类名称:")}}),
    pack(299, local("lblRowFilter"), {{"side", tk("LEFT")}}),
    make(302, attr("sVarRowFilter"), tk("StringVar")),
    create(303, local("entryRowFilter"), ttk("Entry"), local("lblFrameFunction3"), {{"textvariable", attr("sVarRowFilter")}}),
    pack(304, local("entryRowFilter"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    make(307, attr("bVarAutoRowFilter"), tk("BooleanVar")),
    create(308, local("cbtnAutoRowFilter"), ttk("Checkbutton"), local("lblFrameFunction3"),
           {{"text", text("自动分类")}, {"variable", attr("bVarAutoRowFilter")}}),
    pack(309, local("cbtnAutoRowFilter"), {{"side", tk("LEFT")}}),
    create(312, local("btnRowFilter"), ttk("Button"), local("lblFrameFunction3"), {{"text", text("数据分类")}}),
    pack(313, local("btnRowFilter"), {{"side", tk("LEFT")}, {"padx", num(6)}}),
    bind(314, local("btnRowFilter"), "<Button-1>", "on_btnRowFilter_click"),
};

}  // namespace

// The frame is packed at the TOP of self with fill X but no expand, so the row spans the window
// and keeps its natural height. Its place under the earlier rows comes from when this region runs,
// since the packer stacks TOP widgets in call order.
const Region function_row_3{kFunctionRow3};

}  // namespace dpu::layout
