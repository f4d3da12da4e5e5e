// The status line at the bottom: one red label showing sVarLblShowFilePath, where the host
// writes its messages. Its frame is the only container that grows when the window gets taller.
#include "layout/regions.hpp"

namespace dpu::layout {
namespace {

constexpr Value kStatusFont[] = {text("Helvetica"), num(11)};
// The first sentence, two spaces, then the distribution notice.
constexpr const char kInitialStatus[] = "仅支持csv与xlsx格式文件.  本软件为开源软件，可免费使用和分发。";

const Statement kStatusLine[] = {
    create(515, local("frameShowFilePath"), ttk("Frame"), self),
    pack(516, local("frameShowFilePath"), {{"side", tk("TOP")}, {"fill", tk("BOTH")}, {"expand", yes}, {"pady", num(0)}}),
    make(519, attr("sVarLblShowFilePath"), tk("StringVar")),
    make(520, local("style"), ttk("Style")),
    call(521, local("style"), "configure", {text("BW.TLabel")}, {{"foreground", text("red")}, {"font", tuple(kStatusFont)}}),
    create(522, local("lblShowFilePath"), ttk("Label"), local("frameShowFilePath"),
           {{"textvariable", attr("sVarLblShowFilePath")}, {"style", text("BW.TLabel")}}),
    pack(523, local("lblShowFilePath"), {{"side", tk("LEFT")}, {"padx", num(4)}, {"pady", num(2)}, {"fill", tk("X")}}),
    set(524, attr("sVarLblShowFilePath"), text(kInitialStatus)),
};

}  // namespace

const Region status_line{kStatusLine};

}  // namespace dpu::layout
