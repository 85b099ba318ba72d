// The real message boxes, file dialog, desktop opener and drag of the program.
#pragma once

#include "Interaction.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

namespace brindle::ui {

// Message boxes owned by a window, so that they stay in front of it and block only it.
class MessageBoxPrompter final : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* owner = nullptr) : owner_(owner) { }
    void setOwner(QWidget* owner) { owner_ = owner; }

    void message(const QString& caption, const QString& text) override;
    void error(const QString& caption, const QString& text) override;
    void warning(const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    bool askDefaultNo(const QString& caption, const QString& text) override;
    std::optional<int> choose(const QString& caption, const QString& text, const QStringList& options,
        const QStringList& details, const QString& other = QString()) override;
    std::optional<QString> askText(
        const QString& caption, const QString& text, const QString& initial) override;
    std::optional<std::vector<bool>> askFlags(const QString& caption, const QString& text,
        const QStringList& names, const std::vector<bool>& ticked) override;

private:
    QPointer<QWidget> owner_;
};

class DialogFileChooser final : public FileChooser {
public:
    explicit DialogFileChooser(QWidget* owner = nullptr) : owner_(owner) { }
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::optional<QString> chooseFile(const FileChoice& choice) override;

private:
    QPointer<QWidget> owner_;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override;
    bool tryOpen(const QUrl& url) override;
};

// A copy-only drag of file URLs from a source widget; Escape cancels it.
class QtDragRunner final : public DragRunner {
public:
    explicit QtDragRunner(QWidget* source) : source_(source) { }
    void drag(const QStringList& hostPaths) override;

private:
    QPointer<QWidget> source_;
};

// A window-modal progress dialog that appears after half a second of work. Questions
// and messages of the work are shown above it: the boxes take the front modal window as
// their owner.
class DialogProgress final : public Progress {
public:
    explicit DialogProgress(QWidget* owner) : owner_(owner) { }
    ~DialogProgress() override;
    void begin(const QString& caption, int steps) override;
    bool step(int done, const QString& current) override;
    void end() override;

private:
    QPointer<QWidget> owner_;
    QProgressDialog* dialog_ = nullptr;
    QString caption_;
    int steps_ = 0;
    QElapsedTimer started_;
};

} // namespace brindle::ui
