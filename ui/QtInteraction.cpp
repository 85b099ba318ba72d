#include "QtInteraction.h"

#include "Pictures.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>

namespace brindle::ui {

namespace {

// A modal window that is open (the new-image window) owns the box or dialog, so that
// it comes up in front of that window rather than behind it.
QWidget* frontOwner(QWidget* owner)
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return owner;
}

} // namespace

void MessageBoxPrompter::message(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, frontOwner(owner_.data()));
    box.exec();
}

bool MessageBoxPrompter::ask(const QString& caption, const QString& text)
{
    QMessageBox box(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, frontOwner(owner_.data()));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool MessageBoxPrompter::askDefaultNo(const QString& caption, const QString& text)
{
    QMessageBox box(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, frontOwner(owner_.data()));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DialogFileChooser::chooseFile(const FileChoice& choice)
{
    QFileDialog dialog(frontOwner(owner_.data()));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(choice.mayNotExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(choice.filters);
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(files.first()).absoluteFilePath());
}

void DesktopUrlOpener::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void QtDragRunner::drag(const QStringList& hostPaths)
{
    QList<QUrl> urls;
    for (const QString& p : hostPaths)
        urls.append(QUrl::fromLocalFile(p));
    auto* data = new QMimeData;
    data->setUrls(urls);
    // Qt deletes the drag object itself once the drag has ended.
    auto* drag = new QDrag(source_.data());
    drag->setMimeData(data);
    drag->setPixmap(documentPicture(32));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

DialogProgress::~DialogProgress()
{
    end();
}

void DialogProgress::begin(const QString& caption, int steps)
{
    end();
    dialog_ = new QProgressDialog(QString(), QStringLiteral("Cancel"), 0, steps, owner_.data());
    dialog_->setObjectName(QStringLiteral("ProgressDialog1"));
    dialog_->setWindowTitle(caption);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(500);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
}

bool DialogProgress::step(int done, const QString& current)
{
    if (dialog_ == nullptr)
        return true;
    dialog_->setLabelText(current);
    // A window-modal dialog lets the events through here, the Cancel button's among them.
    dialog_->setValue(done);
    return !dialog_->wasCanceled();
}

void DialogProgress::end()
{
    delete dialog_;
    dialog_ = nullptr;
}

} // namespace brindle::ui
