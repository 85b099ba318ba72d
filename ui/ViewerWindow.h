// The viewer of one image file: its text or its hex, switched with two buttons. Lines
// are drawn as they come into sight, so the largest file scrolls as a small one does.
#pragma once

#include "ViewerText.h"

#include <QAbstractScrollArea>
#include <QDialog>

class QRadioButton;

namespace brindle::ui {

class ViewerPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ViewerPane(QWidget* parent = nullptr);
    void setText(ViewerText* text);
    // After a change of mode: the scroll range again, from the top.
    void reset();
    // The lines in sight, from the first one shown.
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int lineHeight() const;
    int linesInSight() const;
    void updateRange();

    ViewerText* text_ = nullptr;
};

class ViewerWindow : public QDialog {
    Q_OBJECT
public:
    ViewerWindow(const QString& caption, std::vector<std::uint8_t> bytes, QWidget* parent = nullptr);

    ViewerText& text() { return text_; }
    ViewerPane* pane() const { return pane_; }
    void setMode(ViewerText::Mode mode);

private:
    ViewerText text_;
    ViewerPane* pane_ = nullptr; // ViewerPane1
    QRadioButton* textButton_ = nullptr; // RadioButton1
    QRadioButton* hexButton_ = nullptr; // RadioButton2
};

} // namespace brindle::ui
