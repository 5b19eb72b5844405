// Dialog units to pixels, as the Windows dialog manager converts a dialog
// template: the horizontal base unit is the average width of the 52 Latin
// letters in the dialog's font, the vertical one the font's height; a
// template x becomes x * base / 4 pixels and a y becomes y * base / 8,
// rounded to the nearest pixel.
#pragma once

#include <QFont>
#include <QRect>

struct CDialogBaseUnits {
    int nX = 0;
    int nY = 0;
};

// The base units of a font.
CDialogBaseUnits DialogBaseUnits(const QFont& font);

// A template rectangle (x, y, width, height in dialog units) in pixels.
QRect DialogUnitsToPixels(const CDialogBaseUnits& units, int x, int y, int cx, int cy);

// The dialogs' font: the template's 9-point shell font, which here is a
// condensed sans at 9 points.
QFont DialogFont();
