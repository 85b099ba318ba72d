// Everything the windows need from the person and the desktop goes through these
// small interfaces, so that tests can answer the questions themselves and read back
// every text that would have been shown.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace brindle::ui {

class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box with an OK button.
    virtual void message(const QString& caption, const QString& text) = 0;
    // The same box for something that went wrong: the error icon.
    virtual void error(const QString& caption, const QString& text) { message(caption, text); }
    // For what the person should know before going on: the warning icon.
    virtual void warning(const QString& caption, const QString& text) { message(caption, text); }
    // A question with the buttons Yes and No; true only for Yes.
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // The same question with No as the default button, for a step that may do harm.
    virtual bool askDefaultNo(const QString& caption, const QString& text) { return ask(caption, text); }
    // One of the options, each shown with the line that explains it (details, may be
    // shorter); the chosen index, or nothing when the person cancels. With `other`, one
    // more button of that caption beside OK and Cancel: kOtherChoice when it is pressed.
    // A prompter that shows no choices cancels them.
    static constexpr int kOtherChoice = -1;
    virtual std::optional<int> choose(const QString& /*caption*/, const QString& /*text*/,
        const QStringList& /*options*/, const QStringList& /*details*/, const QString& /*other*/ = QString())
    {
        return std::nullopt;
    }
    // A line of text, starting as `initial`; nothing when the person cancels.
    virtual std::optional<QString> askText(
        const QString& /*caption*/, const QString& /*text*/, const QString& /*initial*/)
    {
        return std::nullopt;
    }
    // A box to tick for each name, ticked as given; the boxes as the person left them, or
    // nothing when cancelled.
    virtual std::optional<std::vector<bool>> askFlags(const QString& /*caption*/, const QString& /*text*/,
        const QStringList& /*names*/, const std::vector<bool>& /*ticked*/)
    {
        return std::nullopt;
    }
};

struct FileChoice {
    QStringList filters; // name filters as the file dialog shows them, first one chosen
    bool mayNotExist = false; // a name that does not exist yet may be typed
    QString title = QStringLiteral("Open"); // the dialog's caption: what the file is chosen for
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file's full path, or nothing when the person cancels.
    virtual std::optional<QString> chooseFile(const FileChoice& choice) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands a web address or a local file to the desktop.
    virtual void open(const QUrl& url) = 0;
    // The same, false when the desktop could start nothing for it (no browser).
    virtual bool tryOpen(const QUrl& url)
    {
        open(url);
        return true;
    }
};

// Runs the drag of host files out of the program and returns when it has ended.
class DragRunner {
public:
    virtual ~DragRunner() = default;
    virtual void drag(const QStringList& hostPaths) = 0;
};

// The progress of work on many files: shown only when the work runs long enough to be
// worth a dialog, with a Cancel that stops between two files.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void begin(const QString& caption, int steps) = 0;
    // Before step `done` (0-based) on the file `current`; false once the person has
    // cancelled, and the work stops there.
    virtual bool step(int done, const QString& current) = 0;
    virtual void end() = 0;
};

// What the presenters are given to reach the outside world.
struct Services {
    Prompter& prompter;
    FileChooser& chooser;
    UrlOpener& opener;
    // Ends the program with the status; in tests it only records the status and returns,
    // so callers must stop their work after calling it.
    std::function<void(int)> quit;
};

} // namespace brindle::ui
