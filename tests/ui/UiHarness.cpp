/*
 * Plays the person and the desktop for window tests by recording what the program shows and
 * answering from lists filled beforehand. Answers are taken from the front, so a test must queue
 * them in the order the program asks. When a list is empty the prompter and chooser report a
 * cancel, except that a yes/no question also sets a flag. The fixtures below write definitions and
 * images to disk, hold the working folder in a temporary place and tie the scripted parts together
 * as services. The last functions read widgets or send them mouse and drop events.
 */
#include "UiHarness.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

namespace brindle::ui::test {

// Gives one line for failure messages, such as "ask [Delete] Sure?; message [Done] ok". The tone
// is left out, as it is in the comparison of two entries.
QString describe(const QList<Shown>& shown)
{
    QStringList lines;
    for (const Shown& s : shown)
        lines.append(s.kind + QStringLiteral(" [") + s.caption + QStringLiteral("] ") + s.text);
    return lines.join(QStringLiteral("; "));
}

// Messages, errors and warnings share one kind and differ only in tone. Since comparison ignores
// the tone, a test that cares about it must look at that field.
void ScriptedPrompter::message(const QString& caption, const QString& text)
{
    shown.append({QStringLiteral("message"), caption, text, QStringLiteral("information")});
}

void ScriptedPrompter::error(const QString& caption, const QString& text)
{
    shown.append({QStringLiteral("message"), caption, text, QStringLiteral("error")});
}

void ScriptedPrompter::warning(const QString& caption, const QString& text)
{
    shown.append({QStringLiteral("message"), caption, text, QStringLiteral("warning")});
}

std::optional<int> ScriptedPrompter::choose(const QString& caption, const QString& text,
    const QStringList& options, const QStringList& details, const QString& other)
{
    shown.append({QStringLiteral("choose"), caption,
        text + QStringLiteral(" ") + options.join(QLatin1Char('|'))
            + (other.isEmpty() ? QString() : QStringLiteral(" +") + other)});
    lastDetails = details;
    // An empty list and a queued nullopt both mean cancel; queue the nullopt when a later choice
    // still needs an answer.
    return choices.isEmpty() ? std::nullopt : choices.takeFirst();
}

std::optional<QString> ScriptedPrompter::askText(
    const QString& caption, const QString& text, const QString& initial)
{
    shown.append(
        {QStringLiteral("text"), caption, text + QStringLiteral(" [") + initial + QStringLiteral("]")});
    return texts.isEmpty() ? std::nullopt : texts.takeFirst();
}

std::optional<std::vector<bool>> ScriptedPrompter::askFlags(
    const QString& caption, const QString& text, const QStringList& names, const std::vector<bool>& ticked)
{
    QStringList boxes;
    // ticked may be shorter than names, and boxes beyond its end are shown unticked. Names R/O and
    // SYS with only the first ticked give "[x] R/O|[ ] SYS".
    for (qsizetype i = 0; i < names.size(); ++i)
        boxes.append((static_cast<std::size_t>(i) < ticked.size() && ticked[static_cast<std::size_t>(i)]
                             ? QStringLiteral("[x] ")
                             : QStringLiteral("[ ] "))
            + names[i]);
    shown.append(
        {QStringLiteral("flags"), caption, text + QStringLiteral(" ") + boxes.join(QLatin1Char('|'))});
    return flags.isEmpty() ? std::nullopt : flags.takeFirst();
}

bool ScriptedPrompter::askDefaultNo(const QString& caption, const QString& text)
{
    // ask always adds an entry, even without an answer left, so last() is valid and is the entry
    // whose tone has to change.
    const bool answer = ask(caption, text);
    shown.last().tone = QStringLiteral("no");
    return answer;
}

bool ScriptedPrompter::ask(const QString& caption, const QString& text)
{
    shown.append({QStringLiteral("ask"), caption, text, QStringLiteral("yes")});
    // The question is already recorded at this point, so a test can show which one was unplanned.
    // Answering no lets the program go on, and the flag stays set for the test to check.
    if (answers.isEmpty()) {
        unexpectedQuestion = true;
        return false;
    }
    return answers.takeFirst();
}

std::optional<QString> ScriptedChooser::chooseFile(const FileChoice& choice)
{
    asked.append(choice);
    if (answers.isEmpty())
        return std::nullopt;
    return answers.takeFirst();
}

void RecordingDrag::drag(const QStringList& hostPaths)
{
    drags.append(hostPaths);
    // The hook is optional, and calling an empty std::function would throw. The paths are recorded
    // first, so the hook already finds them in drags.
    if (whileDragging)
        whileDragging(hostPaths);
}

// The values are put into the text as given. 75 tracks remain after the boot tracks, which makes
// 243 whole blocks of 1K.
QByteArray definition(const QByteArray& name, const QByteArray& os)
{
    return "diskdef " + name
        + "\n"
          "  seclen 128\n"
          "  tracks 77\n"
          "  sectrk 26\n"
          "  blocksize 1024\n"
          "  maxdir 64\n"
          "  skew 6\n"
          "  boottrk 2\n"
          "  os "
        + os
        + "\n"
          "  trackorder linear\n"
          "end\n";
}

QByteArray diskdefs(const QList<QByteArray>& names)
{
    QByteArray text = "# definitions of the window tests\n";
    for (const QByteArray& n : names)
        text += definition(n);
    return text;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the folders above the file, as opening it for writing would not.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// previous_ is set before the body changes the working folder. The start folder lies one level
// below the temporary one, so a path such as "../x" still ends up inside what is removed at the
// end.
StartFolder::StartFolder()
    : dir_(QDir::tempPath() + QStringLiteral("/brindle-XXXXXX")), previous_(QDir::currentPath())
{
    QDir(dir_.path()).mkpath(QStringLiteral("start"));
    QDir::setCurrent(path());
}

StartFolder::~StartFolder()
{
    // Runs before dir_ is destroyed. The process has to leave the folder first, because some
    // systems refuse to delete a working folder.
    QDir::setCurrent(previous_);
}

QString StartFolder::path(const QString& relative) const
{
    const QString start = QDir(dir_.path()).filePath(QStringLiteral("start"));
    return relative.isEmpty() ? start : QDir(start).filePath(relative);
}

QString StartFolder::makeFolder(const QString& name) const
{
    const QString folder = path(name);
    QDir().mkpath(folder);
    return folder;
}

// services is declared after the parts it is given, so they exist by then. The callback holds
// this, so a World must stay where it was built.
World::World() : services{prompter, chooser, opener, [this](int status) { quits.append(status); }}
{
    // The shipped definitions would hide a missing diskdefs; these tests bring their own.
    ops.paths.shippedDiskdefsPath.clear();
}

QString World::imageDefinitions() const
{
    return QFile::decodeName(QByteArray::fromStdString(ops.paths.imageDiskdefsPath));
}

std::optional<QString> makeImage(const QString& diskdefsFile, const QString& image, const QString& format,
    const QMap<QString, QByteArray>& files)
{
    ImageOperations ops;
    ops.paths = {};
    ops.paths.imageDiskdefsPath = QFile::encodeName(diskdefsFile).toStdString();
    const std::string img = QFile::encodeName(image).toStdString();
    const std::string fmt = format.toStdString();
    if (Status made = ops.makeFileSystem(img, fmt, {}); !made)
        return QString::fromStdString(made.text());
    const QString hostFolder = image + QStringLiteral(".files");
    // QMap goes through its keys in sorted order, so files enter the image in the same order on
    // every run. The key is both the host file name and the name in the image.
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString host = QDir(hostFolder).filePath(it.key());
        writeFile(host, it.value());
        if (Status put = ops.putFile(img, fmt, QFile::encodeName(host).toStdString(), it.key().toStdString());
            !put)
            return QString::fromStdString(put.text());
    }
    QDir(hostFolder).removeRecursively();
    return std::nullopt;
}

// A widget that is neither a list nor a combo box gives an empty list.
QStringList itemTexts(const QWidget* widget)
{
    QStringList texts;
    if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
        for (int row = 0; row < list->count(); ++row)
            texts.append(list->item(row)->text());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i)
            texts.append(combo->itemText(i));
    }
    return texts;
}

void clickHeader(QTreeView* view, int section)
{
    QHeaderView* header = view->header();
    // The position is relative to the header's viewport and follows its scrolling, so the click
    // must go to the viewport too. A section at 100 that is 80 wide is clicked at 140.
    const QPoint at(
        header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void drop(QWidget* target, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    QMimeData data;
    data.setUrls(urls);
    // As a file manager does: the drop goes to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the events and the data can live
    // on the stack until the function returns.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace brindle::ui::test
