#include "QtInteraction.h"

#include "Pictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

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

namespace {

void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, frontOwner(owner));
    box.setObjectName(QStringLiteral("MessageBox1"));
    box.exec();
}

} // namespace

void MessageBoxPrompter::message(const QString& caption, const QString& text)
{
    showBox(QMessageBox::Information, caption, text, owner_.data());
}

void MessageBoxPrompter::error(const QString& caption, const QString& text)
{
    showBox(QMessageBox::Critical, caption, text, owner_.data());
}

void MessageBoxPrompter::warning(const QString& caption, const QString& text)
{
    showBox(QMessageBox::Warning, caption, text, owner_.data());
}

bool MessageBoxPrompter::ask(const QString& caption, const QString& text)
{
    QMessageBox box(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, frontOwner(owner_.data()));
    box.setObjectName(QStringLiteral("Question1"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool MessageBoxPrompter::askDefaultNo(const QString& caption, const QString& text)
{
    QMessageBox box(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, frontOwner(owner_.data()));
    box.setObjectName(QStringLiteral("Question1"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// A small dialog: the text on top, the question's own controls, OK and Cancel.
class QuestionDialog final : public QDialog {
public:
    QuestionDialog(const QString& caption, const QString& text, const char* name, QWidget* owner)
        : QDialog(frontOwner(owner))
    {
        setObjectName(QString::fromLatin1(name));
        setWindowTitle(caption);
        layout_ = new QVBoxLayout(this);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("QuestionText"));
        label->setWordWrap(true);
        layout_->addWidget(label);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons_->setObjectName(QStringLiteral("QuestionButtons"));
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
        setMinimumWidth(380);
    }
    void add(QWidget* w) { layout_->addWidget(w); }
    // One more button beside OK and Cancel, doing `pressed`.
    template <class F> void addButton(const QString& caption, const char* name, F pressed)
    {
        QPushButton* button = buttons_->addButton(caption, QDialogButtonBox::ActionRole);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, pressed);
    }
    bool run()
    {
        layout_->addWidget(buttons_);
        return exec() == QDialog::Accepted;
    }

private:
    QVBoxLayout* layout_;
    QDialogButtonBox* buttons_;
};

} // namespace

std::optional<int> MessageBoxPrompter::choose(const QString& caption, const QString& text,
    const QStringList& options, const QStringList& details, const QString& other)
{
    QuestionDialog dialog(caption, text, "ChoiceDialog1", owner_.data());
    bool otherPressed = false;
    if (!other.isEmpty())
        dialog.addButton(other, "ChoiceOtherButton1", [&] {
            otherPressed = true;
            dialog.accept();
        });
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ChoiceList1"));
    list->setAccessibleName(caption);
    list->setWordWrap(true);
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString detail = details.value(i);
        auto* item = new QListWidgetItem(
            detail.isEmpty() ? options[i] : options[i] + QStringLiteral("\n    ") + detail, list);
        item->setToolTip(detail);
    }
    list->setCurrentRow(0);
    list->setMinimumWidth(460);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    dialog.add(list);
    if (!dialog.run())
        return std::nullopt;
    if (otherPressed)
        return kOtherChoice;
    if (list->currentRow() < 0)
        return std::nullopt;
    return list->currentRow();
}

std::optional<QString> MessageBoxPrompter::askText(
    const QString& caption, const QString& text, const QString& initial)
{
    QuestionDialog dialog(caption, text, "TextDialog1", owner_.data());
    auto* edit = new QLineEdit(initial, &dialog);
    edit->setObjectName(QStringLiteral("TextEdit1"));
    edit->setAccessibleName(text);
    edit->selectAll();
    dialog.add(edit);
    if (!dialog.run())
        return std::nullopt;
    return edit->text();
}

std::optional<std::vector<bool>> MessageBoxPrompter::askFlags(
    const QString& caption, const QString& text, const QStringList& names, const std::vector<bool>& ticked)
{
    QuestionDialog dialog(caption, text, "FlagsDialog1", owner_.data());
    std::vector<QCheckBox*> boxes;
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto* box = new QCheckBox(names[i], &dialog);
        box->setObjectName(QStringLiteral("Flag%1").arg(i + 1));
        box->setChecked(static_cast<std::size_t>(i) < ticked.size() && ticked[static_cast<std::size_t>(i)]);
        dialog.add(box);
        boxes.push_back(box);
    }
    if (!dialog.run())
        return std::nullopt;
    std::vector<bool> result;
    for (QCheckBox* box : boxes)
        result.push_back(box->isChecked());
    return result;
}

std::optional<QString> DialogFileChooser::chooseFile(const FileChoice& choice)
{
    QFileDialog dialog(frontOwner(owner_.data()));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(choice.title);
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

bool DesktopUrlOpener::tryOpen(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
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
    caption_ = caption;
    steps_ = steps;
    started_.start();
}

// The dialog is made only here, between two files, once the work has run half a second.
// QProgressDialog's own timer would show it whenever it fires, in the middle of an
// "Overwrite?" question too, and the window-modal dialog would then lock that question.
bool DialogProgress::step(int done, const QString& current)
{
    if (!started_.isValid())
        return true;
    if (dialog_ == nullptr && started_.elapsed() >= 500) {
        dialog_ = new QProgressDialog(QString(), QStringLiteral("Cancel"), 0, steps_, owner_.data());
        dialog_->setObjectName(QStringLiteral("ProgressDialog1"));
        dialog_->setWindowTitle(caption_);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setAccessibleName(QStringLiteral("Progress of %1").arg(caption_));
        // Shown now, not by the dialog's own timer at the next turn of the event loop: that
        // turn may be inside a question, which the dialog would then cover.
        dialog_->show();
    }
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
    started_.invalidate();
}

} // namespace brindle::ui
