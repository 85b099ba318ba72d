// The parts every window is built of: controls under their object names, the raised
// panels the controls sit on, buttons with a standard picture, and what each window
// does when it comes to the front or goes.
#pragma once

#include <QString>
#include <QStyle>

class QAction;
class QFrame;
class QMenu;
class QPushButton;
class QWidget;

namespace brindle::ui {

// The object name is what tests and scripts find a control by; it never changes.
template <typename W> W* named(W* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

template <typename W> W* named(W* widget, const char* name)
{
    return named(widget, QString::fromLatin1(name));
}

QAction* namedAction(QMenu* menu, const QString& text, const char* name);

// A framed, raised panel.
QFrame* raisedPanel(QWidget* parent, const char* name);

// The panel "Panel1" that fills the whole window, edge to edge, as in the dialogs.
QFrame* windowPanel(QWidget* window);

// A push button showing one of the style's standard pictures before its text.
QPushButton* pictureButton(
    QStyle::StandardPixmap picture, const QString& text, QWidget* parent, const char* name);

void bringWindowToFront(QWidget* window);

// The controls are deleted after the window's own parts (its presenter among them);
// from here on none of them may report to the window.
void silenceControls(QWidget* window);

} // namespace brindle::ui
