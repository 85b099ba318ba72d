// Scripted stand-ins for the person and the desktop, and the fixtures the window tests
// share: a temporary start-up folder with its own working folder, a small diskdefs and
// images made with the real operations.
#pragma once

#include "AboutWindow.h"
#include "Interaction.h"
#include "MainWindow.h"
#include "MkfsWindow.h"
#include "ScratchFolder.h"

#include "operations/operations.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeView>

#include <memory>
#include <optional>

namespace brindle::ui::test {

// One message box or question, as it was shown.
struct Shown {
    Shown(QString k, QString c, QString t, QString tn = {})
        : kind(std::move(k)), caption(std::move(c)), text(std::move(t)), tone(std::move(tn))
    { }
    QString kind; // "message" or "ask"
    QString caption;
    QString text;
    // "information", "warning" or "error" for a message; "yes" or "no" for the default
    // button of a question. Not compared: most tests weigh only what was said.
    QString tone;
    bool operator==(const Shown& o) const { return kind == o.kind && caption == o.caption && text == o.text; }
};
QString describe(const QList<Shown>& shown);

class ScriptedPrompter final : public Prompter {
public:
    void message(const QString& caption, const QString& text) override;
    void error(const QString& caption, const QString& text) override;
    void warning(const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    bool askDefaultNo(const QString& caption, const QString& text) override;
    // Recorded as "choose", the options joined by "|" after the text (and "+OTHER" for the
    // other button); answered from choices.
    std::optional<int> choose(const QString& caption, const QString& text, const QStringList& options,
        const QStringList& details, const QString& other = QString()) override;
    // Recorded as "text"; answered from texts.
    std::optional<QString> askText(
        const QString& caption, const QString& text, const QString& initial) override;
    // Recorded as "flags", the names with their boxes ("[x] R/O"); answered from flags.
    std::optional<std::vector<bool>> askFlags(const QString& caption, const QString& text,
        const QStringList& names, const std::vector<bool>& ticked) override;

    QList<std::optional<int>> choices; // nothing left means the person cancels
    QList<std::optional<QString>> texts;
    QList<std::optional<std::vector<bool>>> flags;
    QStringList lastDetails; // the explaining lines of the last choice
    QList<bool> answers; // given to the questions in turn; a question beyond them is a fault
    QList<Shown> shown;
    bool unexpectedQuestion = false;
};

class ScriptedChooser final : public FileChooser {
public:
    std::optional<QString> chooseFile(const FileChoice& choice) override;

    QList<std::optional<QString>> answers; // nothing left means the person cancels
    QList<FileChoice> asked;
};

class RecordingOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override { opened.append(url); }
    bool tryOpen(const QUrl& url) override
    {
        opened.append(url);
        return !failing;
    }
    QList<QUrl> opened;
    bool failing = false; // as a desktop without a browser
};

class RecordingDrag final : public DragRunner {
public:
    void drag(const QStringList& hostPaths) override;

    QList<QStringList> drags;
    // Runs while the drag is on, as a drop target would.
    std::function<void(const QStringList&)> whileDragging;
};

// Geometry shared by every test definition: small, but with boot tracks and a skew.
QByteArray definition(const QByteArray& name, const QByteArray& os = "2.2");
QByteArray diskdefs(const QList<QByteArray>& names);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// A start-up folder made the working folder for the life of the object; the folder the
// test ran in comes back at the end.
class StartFolder {
public:
    StartFolder();
    ~StartFolder();
    StartFolder(const StartFolder&) = delete;
    StartFolder& operator=(const StartFolder&) = delete;

    QString path(const QString& relative = {}) const;
    // A folder below the start folder.
    QString makeFolder(const QString& name) const;
    bool valid() const { return dir_.isValid(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// The outside world of one program run, with the real operations.
struct World {
    World();

    ImageOperations ops;
    ScriptedPrompter prompter;
    ScriptedChooser chooser;
    RecordingOpener opener;
    QList<int> quits;
    Services services;

    // The diskdefs beside the image that the windows last chose.
    QString imageDefinitions() const;
};

// Makes an image with makeFileSystem and puts the files into it with putFile, reading the
// definitions from the diskdefs file given; the host copies are written to a folder of
// their own first. Returns the first failure.
std::optional<QString> makeImage(const QString& diskdefsFile, const QString& image, const QString& format,
    const QMap<QString, QByteArray>& files);

// A window's control by its object name; a missing one ends the test program.
template <typename T> T* control(const QObject* window, const char* name)
{
    T* found = window->findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no control %s", name);
    return found;
}

// The names listed in a widget, in its order.
QStringList itemTexts(const QWidget* list);

// A left click of the mouse on the middle of a column's title, as a person sorts.
void clickHeader(QTreeView* view, int section);

// Drops local files on a widget the way a file manager does: drag entry, then drop.
void drop(QWidget* target, const QStringList& paths);

} // namespace brindle::ui::test
