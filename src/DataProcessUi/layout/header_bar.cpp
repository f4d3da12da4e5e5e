// The header bar across the top of the window: light gray, with the label "使用必读" at its
// right end, which fires on_labExplain_click.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

const Statement kHeaderBar[] = {
    make(14, local("style"), ttk("Style")),
    call(15, local("style"), "configure", {text("HeadF.TFrame")},
         {{"foreground", text("black")}, {"background", text("lightgray")}}),
    create(16, local("headFrame"), ttk("Frame"), self, {{"borderwidth", num(1)}, {"style", text("HeadF.TFrame")}}),
    pack(17, local("headFrame"), {{"side", tk("TOP")}, {"fill", tk("X")}}),
    // The empty column 6 takes all spare width, keeping the label at the right edge.
    call(64, local("headFrame"), "columnconfigure", {num(6)}, {{"weight", num(1)}}),
    make(67, local("sVarLblExplain"), tk("StringVar")),
    create(68, local("labExplain"), tk("Label"), local("headFrame"),
           {{"textvariable", local("sVarLblExplain")}, {"relief", text("groove")}, {"width", num(8)}}),
    set(69, local("sVarLblExplain"), text("使用必读")),
    grid(70, local("labExplain"), {{"row", num(0)}, {"column", num(7)}, {"padx", num(0)}}),
    bind(71, local("labExplain"), "<Button-1>", "on_labExplain_click"),
};

}  // namespace

const Region header_bar{kHeaderBar};

}  // namespace dpu::layout
