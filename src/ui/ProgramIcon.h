// The program's icon (IDR_MAINFRAME, 128): one 32 x 32 picture in 16
// colours, with a 16 x 16 form for small places.
#pragma once

#include <QIcon>

inline constexpr int IDR_MAINFRAME = 128;

QIcon ProgramIcon();
