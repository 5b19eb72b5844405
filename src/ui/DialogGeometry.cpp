#include "ui/DialogGeometry.h"

#include <QApplication>
#include <QFontMetrics>

namespace {

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
    const long long n = static_cast<long long>(a) * b;
    return static_cast<int>(n >= 0 ? (n + c / 2) / c : (n - c / 2) / c);
}

}  // namespace

CDialogBaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    CDialogBaseUnits units;
    units.nX = (nWidth / 26 + 1) / 2;
    units.nY = metrics.height();
    return units;
}

QRect DialogUnitsToPixels(const CDialogBaseUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, units.nX, 4), MulDiv(y, units.nY, 8), MulDiv(cx, units.nX, 4),
                 MulDiv(cy, units.nY, 8));
}

QFont DialogFont() {
    // The template's texts were measured in a narrow shell font: a condensed
    // sans keeps every one of them inside its rectangle. Chinese comes from
    // the simplified Chinese face, as on the clients' systems.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Noto Sans CJK SC"),
                      font.family()});
    font.setPointSize(9);
    return font;
}
