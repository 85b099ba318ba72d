// The program's pictures, painted rather than loaded so that they need no image
// plug-in and stay sharp at any size.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace brindle::ui {

// A plain document page with a folded corner: every CP/M file in the list.
QPixmap documentPicture(int size = 16);

// A closed padlock: an image that may only be read.
QPixmap lockPicture(int size = 16);

// The program's own picture: a floppy disk, as in brindlegui.svg.
QPixmap programPicture(int size = 32);
QIcon programIcon();

} // namespace brindle::ui
