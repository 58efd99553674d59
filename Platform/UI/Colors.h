// The phone platform's named greys. A screen that says grey, light grey or dark grey
// means one of these, never Qt's colours of those names: Qt's grey (#A0A0A4) is lighter
// than the phone's and reads at about 2.6:1 on white, where the phone's has 3.9:1.
#pragma once

#include <QColor>

namespace ui {

// 50 % white.
inline QColor grayColor()
{
    return QColor(0x80, 0x80, 0x80);
}

// 66.7 % white.
inline QColor lightGrayColor()
{
    return QColor(0xAA, 0xAA, 0xAA);
}

// 33.3 % white.
inline QColor darkGrayColor()
{
    return QColor(0x55, 0x55, 0x55);
}

} // namespace ui
