// The explanation panel under the header bar: a captioned frame holding a borderless, read-only
// text box that says what the tool does.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

constexpr const char kCaption[] = "DataProcessUi 开源项目 · csv/xlsx 批量处理工具";

constexpr const char kExplanation[] =
    "本软件可批量对csv和xlsx文件进行数据筛选,合并,分类,拆分,修改等功能!\n\n"
    "使用方法：在设置区选好源文件夹、保存文件夹、文件类型和读写选项，再在下面的功能区填写内容，点击对应的按钮。\n\n"
    "处理的进度和结果显示在窗口底部的红色状态栏中。";

const Statement kExplanationPanel[] = {
    create(74, local("explainFrame"), ttk("Frame"), self, {{"borderwidth", num(0)}, {"style", text("HeadF.TFrame")}}),
    pack(75, local("explainFrame"), {{"side", tk("TOP")}, {"pady", num(0)}, {"fill", tk("X")}}),
    call(76, local("explainFrame"), "columnconfigure", {num(0)}, {{"weight", num(1)}}),
    create(79, attr("explainLabelFrame"), ttk("LabelFrame"), local("explainFrame"), {{"text", text_at(80, kCaption)}}),
    grid(82, attr("explainLabelFrame"),
         {{"row", num(0)}, {"column", num(0)}, {"padx", num(0)}, {"pady", num(0)}, {"sticky", tk_sum("W", "E")}}),
    create(85, attr("explainText"), tk("Text"), attr("explainLabelFrame"),
           {{"height", num(7)}, {"width", num(96)}, {"relief", text("flat")}, {"bg", text("#F0F0F0")}}),
    grid(87, attr("explainText"), {{"row", num(0)}, {"column", num(0)}, {"padx", num(5)}, {"pady", num(4)}}),
    assign(local("explainStr"), text(kExplanation)),
    call(92, attr("explainText"), "insert", {tk("END"), local("explainStr")}),
    // "disable" is Tk's accepted abbreviation of "disabled".
    call(100, attr("explainText"), "config", {}, {{"state", text("disable")}}),
};

}  // namespace

const Region explanation_panel{kExplanationPanel};

}  // namespace dpu::layout
