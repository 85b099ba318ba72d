/*
 * Builds widgets that their Qt parent owns and deletes, so callers keep plain pointers, and
 * handles a window's raising and closing.
 */
#include "WindowParts.h"

#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindle::ui {

QAction* namedAction(QMenu* menu, const QString& text, const char* name)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

QFrame* raisedPanel(QWidget* parent, const char* name)
{
    auto* frame = named(new QFrame(parent), name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QFrame* windowPanel(QWidget* window)
{
    // The window must have no layout yet, as Qt refuses a second one.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* panel = raisedPanel(window, "Panel1");
    outer->addWidget(panel);
    return panel;
}

QPushButton* pictureButton(
    QStyle::StandardPixmap picture, const QString& text, QWidget* parent, const char* name)
{
    // The icon comes from the parent's style, so parent must not be null.
    return named(new QPushButton(parent->style()->standardIcon(picture), text, parent), name);
}

void bringWindowToFront(QWidget* window)
{
    window->raise();
    window->activateWindow();
}

void silenceControls(QWidget* window)
{
    // The search is recursive, so nested controls fall silent too; the window itself and children
    // added later still emit.
    for (QObject* child : window->findChildren<QObject*>())
        child->blockSignals(true);
}

} // namespace brindle::ui
