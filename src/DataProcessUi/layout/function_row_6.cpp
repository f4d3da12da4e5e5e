// The function row of panels 6 (merge several files, at its natural width) and 7 (insert a
// header row, taking the rest of the row).
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Pack order puts panel 6 left of panel 7. Panel 6 has neither fill nor expand and so stays as
// wide as its check button and two buttons need, while panel 7 expands and passes the width on to
// entryInsertHead: with 400 spare pixels, panel 6 gains none and the entry gains them all. Ticking
// cbtnAddSrcCol fires no hook; it just changes bVarAddSrcCol, whose state is there when either
// merge button is pressed. The two merge buttons have separate hooks, so they are separate
// operations rather than one with a mode.
const Statement kFunctionRow6[] = {
    create(422, local("frameFunction6"), ttk("Frame"), self),
    pack(423, local("frameFunction6"), {{"side", tk("TOP")}, {"fill", tk("X")}}),

    create(426, local("lblFrameFunction6"), ttk("LabelFrame"), local("frameFunction6"), {{"text", text("功能六：多个文件合并")}}),
    pack(427, local("lblFrameFunction6"),
         {{"side", tk("LEFT")}, {"padx", num(4)}, {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(430, local("lblFrameFunction6_lblBlank_1"), ttk("Label"), local("lblFrameFunction6"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(431, local("lblFrameFunction6_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    make(434, attr("bVarAddSrcCol"), tk("BooleanVar")),
    create(435, local("cbtnAddSrcCol"), ttk("Checkbutton"), local("lblFrameFunction6"),
           {{"text", text("添加源文件列")}, {"variable", attr("bVarAddSrcCol")}}),
    pack(436, local("cbtnAddSrcCol"), {{"side", tk("LEFT")}}),
    create(439, local("btnMerge"), ttk("Button"), local("lblFrameFunction6"), {{"text", text("列对应合并")}}),
    pack(440, local("btnMerge"), {{"side", tk("LEFT")}}),
    bind(441, local("btnMerge"), "<Button-1>", "on_btnMerge_click"),
    create(444, local("btnMergeText"), ttk("Button"), local("lblFrameFunction6"), {{"text", text("直接合并")}}),
    pack(445, local("btnMergeText"), {{"side", tk("LEFT")}, {"padx", num(4)}}),
    bind(446, local("btnMergeText"), "<Button-1>", "on_btnMergeText_click"),

    create(449, local("lblFrameFunction7"), ttk("LabelFrame"), local("frameFunction6"),
           {{"text", text("功能七：插入表头（不同列用英文逗号分隔）")}}),
    pack(450, local("lblFrameFunction7"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(453, local("lblFrameFunction7_lblBlank_1"), ttk("Label"), local("lblFrameFunction7"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(454, local("lblFrameFunction7_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    make(457, attr("sVarInsertHead"), tk("StringVar")),
    create(458, local("entryInsertHead"), ttk("Entry"), local("lblFrameFunction7"), {{"textvariable", attr("sVarInsertHead")}}),
    pack(459, local("entryInsertHead"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    create(462, local("btnInsertHead"), ttk("Button"), local("lblFrameFunction7"), {{"text", text("插入表头")}}),
    pack(463, local("btnInsertHead"), {{"side", tk("LEFT")}, {"padx", num(4)}}),
    bind(464, local("btnInsertHead"), "<Button-1>", "on_btnInsertHead_click"),
};

}  // namespace

// The two panels share frameFunction6, so they form a single region and cannot be stacked
// vertically without a second row frame. All widgets here are locals: tkinter keeps a widget alive
// through its parent's table of children, whereas the two variables have no such owner and need
// the reference on self.
const Region function_row_6{kFunctionRow6};

}  // namespace dpu::layout
