// Names, texts and addresses of the program that more than one window shows.
#pragma once

#include <QString>
#include <QUrl>

namespace brindle::ui {

struct ProgramInfo {
    static QString title(); // "Brindle GUI"
    static QString mainCaption(); // the main window's caption
    static QString version(); // "Ver 1.04e+orvik"
    static QUrl projectPage(); // Help > Online
    static QUrl documentation(); // the README's section on disk definitions
    // The licence shipped with the program: beside the shipped diskdefs, which is in
    // share/brindle when installed and in the source folder in a build tree.
    static QUrl licence();
};

} // namespace brindle::ui
