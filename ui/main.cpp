// brindlegui: the desktop program. Builds the main window, the new-image window and the
// about window, in that order, and runs until the main window closes.
#include "AboutWindow.h"
#include "MainWindow.h"
#include "MkfsWindow.h"
#include "Pictures.h"
#include "ProgramInfo.h"
#include "QtInteraction.h"
#include "ScratchFolder.h"

#include "operations/operations.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void showFailure(const QString& text)
{
    QMessageBox::critical(QApplication::activeWindow(), brindle::ui::ProgramInfo::title(), text);
}

// A failure thrown inside a handler is shown and the program goes on, as the handler's
// work is over either way; Qt itself must never see the exception.
class Application final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            showFailure(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showFailure(QStringLiteral("Unknown failure"));
        }
        return false;
    }
};

// --version and --help are answered before the application needs a display.
bool answeredWithoutDisplay(int argc, char** argv)
{
    if (argc != 2)
        return false;
    const std::string arg = argv[1];
    if (arg == "--version") {
        std::printf("brindlegui %s (%s)\n", BRINDLE_VERSION,
            brindle::ui::ProgramInfo::version().toUtf8().constData());
        return true;
    }
    if (arg == "--help") {
        std::printf("usage: brindlegui [IMAGE]\n"
                    "       brindlegui --help | --version\n"
                    "\n"
                    "The desktop program of Brindle: lists the files of a CP/M disk image, copies\n"
                    "them out and in, deletes them and makes new images. IMAGE is opened at start.\n"
                    "The command-line tool is brindle (brindle --help).\n");
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace brindle;
    using namespace brindle::ui;

    if (answeredWithoutDisplay(argc, argv))
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    Application app(argc, argv);
    // The window captions carry the program's title already; a display name would be
    // added to each of them a second time.
    QApplication::setApplicationName(QStringLiteral("brindlegui"));
    QApplication::setOrganizationName(QStringLiteral("brindle"));
    QApplication::setDesktopFileName(QStringLiteral("brindlegui"));
    QApplication::setWindowIcon(programIcon());

    try {
        ImageOperations ops;
        ops.paths.shippedDiskdefsPath = shippedDiskdefsLocation();
        ScratchFolder scratch(QDir::currentPath() + QStringLiteral("/Brindle_tmp"));

        MessageBoxPrompter prompter;
        DialogFileChooser chooser;
        DesktopUrlOpener opener;
        Services services{prompter, chooser, opener, [&scratch](int status) {
                              scratch.clear();
                              std::exit(status);
                          }};

        MainWindow frame(ops, services, scratch);
        prompter.setOwner(&frame);
        chooser.setOwner(&frame);
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        frame.presenter().openStartImage(arguments);

        MkfsWindow mkfs(
            ops, services,
            [&frame](const QString& path, const QString& format) {
                frame.presenter().showMadeImage(path, format);
            },
            &frame);
        AboutWindow about(opener, &frame, &prompter);
        frame.setCompanions(&mkfs, &about);

        // The window as the person left it last time.
        QSettings settings;
        frame.restoreLayout(settings);
        frame.show();
        const int status = QApplication::exec();
        frame.saveLayout(settings);
        return status;
    } catch (const std::exception& e) {
        showFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showFailure(QStringLiteral("Unknown failure"));
    }
    return 0;
}
