// The new-image window ("Mkfs"): the image file, its format, up to four boot files
// and the two switches, then Make.
#pragma once

#include "Interaction.h"
#include "MkfsPresenter.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;

namespace brindle::ui {

class ChoiceList;
class FileDropEdit;

class MkfsWindow : public QDialog, public MkfsView {
    Q_OBJECT
public:
    // showInMainWindow puts a newly made image into the main window's image field.
    MkfsWindow(ImageOperations& ops, Services& services, MkfsPresenter::ShowMadeImage showInMainWindow,
        QWidget* parent = nullptr);
    ~MkfsWindow() override;

    MkfsPresenter& presenter() { return presenter_; }

    // MkfsView
    void showImagePath(const QString& path) override;
    void showFormats(const QStringList& names) override;
    QString bootField(int slot) const override;
    void setBootField(int slot, const QString& path) override;
    void showImageNote(const QString& text) override;
    void bringToFront() override;

private:
    MkfsPresenter presenter_;
    FileDropEdit* imagePathEdit_ = nullptr; // Edit1
    QLabel* imageNote_ = nullptr; // Label4
    ChoiceList* formatList_ = nullptr; // ListBox1
    std::array<FileDropEdit*, MkfsPresenter::bootSlots> bootEdits_{}; // Edit2 to Edit5
};

} // namespace brindle::ui
