// The window program's own texts from its start, before and instead of the
// main window. Each appears here once, byte for byte.
#pragma once

// No display to open the window on: nothing names one.
inline constexpr char TEXT_NO_DISPLAY[] =
    "lanvoy: 没有图形显示 (DISPLAY 和 WAYLAND_DISPLAY 均未设置), 无法打开窗口; 不带窗口的中转请用 "
    "lanvoyd!";
// The display named (such as "DISPLAY=:1") could not be opened.
inline constexpr char TEXT_DISPLAY_FAILED[] =
    "lanvoy: 无法连接图形显示 (%s), 窗口无法打开; 不带窗口的中转请用 lanvoyd!";
// The marker is held by the headless relay, of this process id (twice):
// the window program ends after this box.
inline constexpr char TEXT_HEADLESS_RUNNING[] =
    "不带窗口的中转程序 lanvoyd 已在运行 (进程 %lld), 同一时间只能运行一个 Lanvoy, "
    "本窗口程序将退出。\n"
    "要改用窗口程序, 请先停止 lanvoyd: 作为服务运行时用 \"sudo systemctl stop lanvoyd\", "
    "否则用 \"kill %lld\"。";
