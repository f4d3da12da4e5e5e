// The function row of panel 4: find and replace in cells, optionally by regular expression and
// in one column only. The find field and "替换:" are classic widgets among themed ones.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

// Full-width colon, parentheses and comma.
constexpr const char kPanel4Caption[] =
    "功能四：查找替换（查找位置留空可以对空单元格插入内容，勾选正则表达式可以匹配单元格中部分内容）";

// lblFrameFunction4_lblBlank_1 is bound twice, so order matters: the pack at 330 must run before
// the create at 343 rebinds the name, or the first spacer would never be shown and the second
// would be packed twice. entryFind and entryReplace share the spare width evenly; entrySpecifyCol
// asks for 12 characters and has no expand, so it does not grow with the window. The two check
// buttons are independent of each other and start off. No statement here ties bVarSpecifyCol to
// its entry's state, so text can be typed there while the box is unticked.
const Statement kFunctionRow4[] = {
    create(321, local("frameFunction4"), ttk("Frame"), self),
    pack(322, local("frameFunction4"), {{"side", tk("TOP")}, {"fill", tk("X")}}),
    create(325, local("lblFrameFunction4"), ttk("LabelFrame"), local("frameFunction4"), {{"text", text(kPanel4Caption)}}),
    pack(326, local("lblFrameFunction4"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}, {"padx", num(4)},
                                           {"pady", num(4)}, {"ipadx", num(1)}, {"ipady", num(1)}}),
    create(329, local("lblFrameFunction4_lblBlank_1"), ttk("Label"), local("lblFrameFunction4"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(330, local("lblFrameFunction4_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    make(333, attr("bVarRegexFind"), tk("BooleanVar")),
    create(334, local("cbtnRegexFind"), ttk("Checkbutton"), local("lblFrameFunction4"),
           {{"text", text("正则表达式  查找:")}, {"variable", attr("bVarRegexFind")}}),
    pack(335, local("cbtnRegexFind"), {{"side", tk("LEFT")}}),
    make(338, attr("sVarFind"), tk("StringVar")),
    create(339, local("entryFind"), tk("Entry"), local("lblFrameFunction4"), {{"textvariable", attr("sVarFind")}}),
    pack(340, local("entryFind"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    // The second spacer reuses the first one's name; the toolkit keeps both widgets.
    create(343, local("lblFrameFunction4_lblBlank_1"), ttk("Label"), local("lblFrameFunction4"),
           {{"text", text("")}, {"width", num(0)}}),
    pack(344, local("lblFrameFunction4_lblBlank_1"), {{"side", tk("LEFT")}, {"padx", num(1)}}),
    create(347, local("lblReplace"), tk("Label"), local("lblFrameFunction4"), {{"text", text("替换:")}}),
    pack(348, local("lblReplace"), {{"side", tk("LEFT")}}),
    make(351, attr("sVarReplace"), tk("StringVar")),
    create(352, local("entryReplace"), ttk("Entry"), local("lblFrameFunction4"), {{"textvariable", attr("sVarReplace")}}),
    pack(353, local("entryReplace"), {{"side", tk("LEFT")}, {"fill", tk("X")}, {"expand", yes}}),
    make(356, attr("bVarSpecifyCol"), tk("BooleanVar")),
    create(357, local("cbtnSpecifyCol"), ttk("Checkbutton"), local("lblFrameFunction4"),
           {{"text", text("只查找该列(表头):")}, {"variable", attr("bVarSpecifyCol")}}),
    pack(358, local("cbtnSpecifyCol"), {{"side", tk("LEFT")}}),
    make(361, attr("sVarSpecifyCol"), tk("StringVar")),
    create(362, local("entrySpecifyCol"), ttk("Entry"), local("lblFrameFunction4"),
           {{"textvariable", attr("sVarSpecifyCol")}, {"width", num(12)}}),
    pack(363, local("entrySpecifyCol"), {{"side", tk("LEFT")}}),
    create(366, local("btnFindReplace"), ttk("Button"), local("lblFrameFunction4"), {{"text", text("修 改")}}),
    pack(367, local("btnFindReplace"), {{"side", tk("LEFT")}, {"padx", num(6)}}),
    bind(368, local("btnFindReplace"), "<Button-1>", "on_btnFindReplace_click"),
};

}  // namespace

// When the window is too narrow, the packer serves widgets in pack order, so btnFindReplace,
// packed last, is the first to be squeezed. A new field added to this row therefore costs room at
// the right end. The five variables are attributes so that they outlive createUI's locals and stay
// readable to a hook.
const Region function_row_4{kFunctionRow4};

}  // namespace dpu::layout
