// The function row of panel 5: delete rows that are all empty, that hold an empty cell, or whose
// column (by header) holds a value; the column and value entries start disabled.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// A radio button shows selected when the shared variable equals its value option, so the string
// set at 384 must match one value character for character: "全空值行" selects rbtnAllNaNRemove, and a
// spelling changed in one place only would leave all three unselected. Text and value are separate
// options that happen to be equal here; changing a value also changes the string that a reader of
// sVarRemoveRowsType gets. The shared hook is bound to the press, while ttk stores the new value
// on release, so when the hook starts the variable still holds the previous choice.
const Statement kFunctionRow5[] = {
    create(371, local("frameFunction5"), ttk("Frame"), self),
    pack(372, local("frameFunction5"), {{"side", tk("TOP")}, {"fill", tk("X")}, {"pady", num(4)}}),
    create(375, local("lblFrameFunction5"), ttk("LabelFrame"), local("frameFunction5"), {{"text", text("功能五：删除行记录")}}),
    pack(376, local("lblFrameFunction5"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(379, local("lblFrameFunction5_lblBlank_1"), ttk("Label"), local("lblFrameFunction5"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(380, local("lblFrameFunction5_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),

    // Set before the radio buttons exist, so the first shows selected; all three share one hook.
    make(383, attr("sVarRemoveRowsType"), tk("StringVar")),
    set(384, attr("sVarRemoveRowsType"), text("全空值行")),
    create(386, local("rbtnAllNaNRemove"), ttk("Radiobutton"), local("lblFrameFunction5"),
           {{"text", text("全空值行")}, {"value", text("全空值行")}, {"variable", attr("sVarRemoveRowsType")}}),
    pack(387, local("rbtnAllNaNRemove"), {{"side", tk("LEFT")}}),
    bind(388, local("rbtnAllNaNRemove"), "<Button-1>", "on_removeRowsType_click"),
    create(390, local("rbtnWithNaNRemove"), ttk("Radiobutton"), local("lblFrameFunction5"),
           {{"text", text("带空值行")}, {"value", text("带空值行")}, {"variable", attr("sVarRemoveRowsType")}}),
    pack(391, local("rbtnWithNaNRemove"), {{"side", tk("LEFT")}}),
    bind(392, local("rbtnWithNaNRemove"), "<Button-1>", "on_removeRowsType_click"),
    create(394, local("rbtnSpecificValue"), ttk("Radiobutton"), local("lblFrameFunction5"),
           {{"text", text("该列(表头):")}, {"value", text("该列(表头):")}, {"variable", attr("sVarRemoveRowsType")}}),
    pack(395, local("rbtnSpecificValue"), {{"side", tk("LEFT")}}),
    bind(396, local("rbtnSpecificValue"), "<Button-1>", "on_removeRowsType_click"),

    create(399, local("lblSpecificValueCol"), ttk("Label"), local("lblFrameFunction5"), {{"text", text("该列(表头):")}}),
    pack(400, local("lblSpecificValueCol"), {{"side", tk("LEFT")}}),
    make(403, attr("sVarSpecificValueCol"), tk("StringVar")),
    create(404, attr("entrySpecificValueCol"), ttk("Entry"), local("lblFrameFunction5"),
           {{"textvariable", attr("sVarSpecificValueCol")}, {"state", tk("DISABLED")}}),
    pack(405, attr("entrySpecificValueCol"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    create(408, local("lblSpecificValue"), ttk("Label"), local("lblFrameFunction5"), {{"text", text("值为:")}}),
    pack(409, local("lblSpecificValue"), {{"side", tk("LEFT")}}),
    make(412, attr("sVarSpecificValue"), tk("StringVar")),
    create(413, attr("entrySpecificValue"), ttk("Entry"), local("lblFrameFunction5"),
           {{"textvariable", attr("sVarSpecificValue")}, {"state", tk("DISABLED")}}),
    pack(414, attr("entrySpecificValue"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),

    create(417, local("btnRemoveRows"), ttk("Button"), local("lblFrameFunction5"), {{"text", text("删除")}}),
    pack(418, local("btnRemoveRows"), {{"side", tk("LEFT")}, {"padx", num(6)}}),
    bind(419, local("btnRemoveRows"), "<Button-1>", "on_btnRemoveRows_click"),
};

}  // namespace

// entrySpecificValueCol and entrySpecificValue are attributes, so code that runs after createUI
// can reach them to change their state; no statement of this table enables them. They start
// DISABLED in step with the initial choice, which needs neither a column nor a value. If the
// initial choice became "该列(表头):", their starting state would have to change with it. A disabled
// entry refuses typing but still shows its variable, also when code sets it.
const Region function_row_5{kFunctionRow5};

}  // namespace dpu::layout
