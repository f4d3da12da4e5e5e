// The first function row: panel 1 (extract columns), which takes the row's spare width, and
// panel 2 (split into equal parts by row count) at its right.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Full-width colon and parentheses; the comma of the hint is ASCII.
constexpr const char kPanel1Caption[] = "功能一：列筛选（填写表头名称或列号,并以英文逗号分隔）";

// Statements run in array order, and Tk's packer places side=LEFT widgets in that same order, so
// moving a pack line moves the widget on screen. Both panels hang in frameFunction1, but only
// panel 1 has fill and expand, so 200 spare pixels go to it and, inside it, on to entryColFilter,
// its one expanding child. sboxQuantity is linked to sVarQuantity first and the variable is set to
// "1" afterwards; the link makes the box show 1 either way. The range 1 to 99999999 bounds the
// arrows, not typed text, so the variable can also hold an empty or non-numeric string.
const Statement kFunctionRow1[] = {
    create(222, local("frameFunction1"), ttk("Frame"), self),
    pack(223, local("frameFunction1"), {{"side", tk("TOP")}, {"fill", tk("X")}}),

    create(226, local("lblFrameFunction1"), ttk("LabelFrame"), local("frameFunction1"), {{"text", text(kPanel1Caption)}}),
    pack(227, local("lblFrameFunction1"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(230, local("lblFrameFunction1_lblBlank_1"), ttk("Label"), local("lblFrameFunction1"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(231, local("lblFrameFunction1_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    make(234, attr("sVarColFilter"), tk("StringVar")),
    create(235, local("entryColFilter"), ttk("Entry"), local("lblFrameFunction1"), {{"textvariable", attr("sVarColFilter")}}),
    pack(236, local("entryColFilter"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    make(239, attr("bVarUseColNum"), tk("BooleanVar")),
    create(240, local("cbtnUseColNum"), ttk("Checkbutton"), local("lblFrameFunction1"),
           {{"text", text("使用列号")}, {"variable", attr("bVarUseColNum")}}),
    pack(241, local("cbtnUseColNum"), {{"side", tk("LEFT")}}),
    create(244, local("btnColFilter"), ttk("Button"), local("lblFrameFunction1"), {{"text", text("提取列数据")}}),
    pack(245, local("btnColFilter"), {{"side", tk("LEFT")}, {"padx", num(4)}}),
    bind(246, local("btnColFilter"), "<Button-1>", "on_btnColFilter_click"),

    create(249, local("lblFrameFunction2"), ttk("LabelFrame"), local("frameFunction1"), {{"text", text("功能二：行数等量拆分")}}),
    pack(250, local("lblFrameFunction2"),
         {{"side", tk("LEFT")}, {"padx", num(4)}, {"pady", num(4)}, {"ipady", num(1)}, {"ipadx", num(1)}}),
    create(253, local("lblFrameFunction2_lblBlank_1"), ttk("Label"), local("lblFrameFunction2"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(254, local("lblFrameFunction2_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    make(257, attr("sVarQuantity"), tk("StringVar")),
    create(258, local("sboxQuantity"), ttk("Spinbox"), local("lblFrameFunction2"),
           {{"from_", num(1)}, {"to", num(99999999)}, {"increment", num(1)}, {"width", num(8)},
            {"textvariable", attr("sVarQuantity")}}),
    pack(259, local("sboxQuantity"), {{"side", tk("LEFT")}}),
    set(260, attr("sVarQuantity"), text("1")),
    create(264, attr("btnQuantity"), ttk("Button"), local("lblFrameFunction2"), {{"text", text("等量拆分")}}),
    pack(265, attr("btnQuantity"), {{"side", tk("LEFT")}, {"padx", num(4)}}),
    bind(266, attr("btnQuantity"), "<Button-1>", "on_btnQuantity_click"),
};

}  // namespace

// Carries both panels because they share one row frame; as two regions, the second would still
// depend on the first having created frameFunction1. The StringVar and BooleanVar objects are
// attributes, not locals, because tkinter unsets the Tcl variable when its Python object is
// collected, which would break the fields' link once createUI returns.
const Region function_row_1{kFunctionRow1};

}  // namespace dpu::layout
