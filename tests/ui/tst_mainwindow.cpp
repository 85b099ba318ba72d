// The main window driven through its controls, offscreen, on images made with the real
// operations: choosing the image and format, the filter, Get, Put, Delete, drops, the
// drag-out and the menu states.
#include "UiHarness.h"

#include "MainWindow.h"
#include "ProgramInfo.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

using namespace brindle;
using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// The length is a multiple of 128 bytes, the CP/M record, so record('b', 2) gives 256 bytes. Each
// file is filled with a character of its own, which tells in a comparison whose bytes arrived.
QByteArray record(char c, int records = 1)
{
    return QByteArray(128 * records, c);
}

// The files of the sample image; whole records, so that Get gives back exactly these bytes.
const QMap<QString, QByteArray> sampleFiles{{QStringLiteral("alpha.com"), record('a')},
    {QStringLiteral("beta.txt"), record('b', 2)}, {QStringLiteral("gamma.asm"), record('g')},
    {QStringLiteral("delta.com"), record('d')}};
// The names in the order the file list shows them, sorted by name.
const QStringList sampleCaptions{QStringLiteral("alpha.com"), QStringLiteral("beta.txt"),
    QStringLiteral("delta.com"), QStringLiteral("gamma.asm")};

// One program run: the start folder (with its own diskdefs) is the working folder when
// the window is built, as at a real start.
struct Run {
    // Destruction runs from the last member to the first: the window goes before the scratch
    // folder, the drag recorder and the world it refers to, and the start folder goes after all of
    // them. A new member that the window uses belongs above frame.
    StartFolder start;
    World world;
    RecordingDrag drag;
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<MainWindow> frame;

    QString images; // a folder with its own diskdefs and the sample image disk.img
    QString plain; // a folder without diskdefs, with the same sample image
    QString host; // the host folder for Get and Put

    Run()
    {
        // The two definition files use different format names, so the names in the format list
        // tell which file was read: start-a and start-b from here, beside-a and beside-b from the
        // images folder.
        writeFile(start.path(QStringLiteral("diskdefs")), diskdefs({"start-a", "start-b"}));
        images = start.makeFolder(QStringLiteral("images"));
        writeFile(images + QStringLiteral("/diskdefs"), diskdefs({"beside-a", "beside-b"}));
        plain = start.makeFolder(QStringLiteral("plain"));
        host = start.makeFolder(QStringLiteral("host"));
        const QString defs = images + QStringLiteral("/diskdefs");
        if (auto failed = makeImage(defs, image(), QStringLiteral("beside-a"), sampleFiles))
            qFatal("sample image: %s", qPrintable(*failed));
        // This image is also made with beside-a, although its folder has no diskdefs. Tests that
        // open it with start-a expect the same files, so both definitions must describe the same
        // disk layout.
        if (auto failed
            = makeImage(defs, plain + QStringLiteral("/disk.img"), QStringLiteral("beside-a"), sampleFiles))
            qFatal("sample image: %s", qPrintable(*failed));
        scratch = std::make_unique<ScratchFolder>(start.path(QStringLiteral("Brindle_tmp")));
        frame = std::make_unique<MainWindow>(world.ops, world.services, *scratch);
        // The recorder takes the place of a real drag, which would wait for the mouse; it keeps
        // the paths that each drag was given.
        frame->setDragRunner(&drag);
        frame->show();
    }

    QString image() const { return images + QStringLiteral("/disk.img"); }

    template <typename T> T* find(const char* name) const { return control<T>(frame.get(), name); }
    QLineEdit* imagePathEdit() const { return find<QLineEdit>("Edit1"); }
    QListWidget* formats() const { return find<QListWidget>("ListBox1"); }
    QListWidget* files() const { return find<QListWidget>("ListView1"); }
    QListWidget* hostFiles() const { return find<QListWidget>("FileListBox1"); }
    QAction* action(const char* name) const { return find<QAction>(name); }

    // Opens an image the way a program argument does, without the file chooser, so no chooser
    // answer is used up.
    void open(const QString& path) { frame->presenter().openStartImage({path}); }
    // Replaces the selection with the rows whose text is in the list. A text that matches no row
    // is passed over silently, so a misspelt name leaves less selected than the test expects. Rows
    // are walked from the top, and the order of the texts has no effect.
    void select(QListWidget* list, const QStringList& texts) const
    {
        list->clearSelection();
        for (int row = 0; row < list->count(); ++row)
            if (texts.contains(list->item(row)->text()))
                list->item(row)->setSelected(true);
    }
    // Operations of their own, reading the definitions beside the sample image.
    ImageOperations besideOps() const
    {
        // Separate from the operations in world, so a check made with these does not change which
        // definitions the window uses.
        ImageOperations ops;
        ops.paths.imageDiskdefsPath = QFile::encodeName(images + QStringLiteral("/diskdefs")).toStdString();
        return ops;
    }
    // The bytes of one file of an image, read with the operations.
    QByteArray cpmFile(const QString& img, const QString& name) const
    {
        const QString out = start.makeFolder(QStringLiteral("readback")) + QLatin1Char('/') + name;
        // A copy left by an earlier call goes first, so the bytes read at the end can only come
        // from this one.
        QFile::remove(out);
        // Any failure gives the marker, not just a missing file. It can not be mistaken for sample
        // contents, which are whole records of one repeated character.
        if (!besideOps().getFile(QFile::encodeName(img).toStdString(), "beside-a", name.toStdString(),
                QFile::encodeName(out).toStdString()))
            return "(not there)";
        return readFile(out);
    }
    // A host file written and put into the sample image behind the window's back;
    // returns the failure, if any.
    std::optional<std::string> putBehindTheWindow(
        const QString& hostName, const QByteArray& bytes, const std::string& cpmName) const
    {
        // The host file stays in the host folder and shows up in the host list if that folder is
        // listed afterwards. The name in the image is given separately because it may hold
        // characters that a host name can not.
        const QString hostFile = host + QLatin1Char('/') + hostName;
        writeFile(hostFile, bytes);
        // The result is empty on success, which is why callers verify the negation.
        return besideOps()
            .putFile(QFile::encodeName(image()).toStdString(), "beside-a",
                QFile::encodeName(hostFile).toStdString(), cpmName)
            .error();
    }
};

// Sends one left-button event straight to the widget and returns when it has been handled. The
// held buttons are those down after the event: the left one for a press or a dragging move, none
// for a release.
void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    // Qt wants the button that caused the event here. A move is caused by none, even while one is
    // held down.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Each test builds its own Run, so none depends on what another did to an image or a folder. A
// slot ending in _data fills the table for the test of the same name, which then runs once per
// row; the column names and types must agree with its QFETCH lines.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheImageGivenOnTheCommandLine_data();
    void startsWithTheImageGivenOnTheCommandLine();
    void choosingTheImage_data();
    void choosingTheImage();
    void cancellingTheDialogChangesNothing();
    void twoFilesDroppedOnTheImageFieldChangeNothing();
    void sameImageAgainDoesNotReadTheDefinitionsAgain();
    void missingDefinitionsEndTheProgram_data();
    void missingDefinitionsEndTheProgram();
    void choosingAFormatListsAgainOnce();
    void clickOnAnEmptyFormatListChangesNothing();
    void filterListsMatchingFilesOnly_data();
    void filterListsMatchingFilesOnly();
    void getAsksBeforeReplacingAHostFile_data();
    void getAsksBeforeReplacingAHostFile();
    void getOntoAFolderOfTheSameNameReportsIt();
    void namesThatWouldLeaveTheFolderAreNotCopied();
    void putWithoutImageDoesNothing();
    void putReportsEachFailingFileAndGoesOn();
    void deleteAnsweredNoChangesNothing();
    void deleteAnsweredYesRemovesTheFiles();
    void filesDroppedOnTheListArePut();
    void writesToADoubtfulImageAskFirst_data();
    void writesToADoubtfulImageAskFirst();
    void filesDroppedWithoutImageShowEachFailure();
    void hostSideFollowsTheFolderListAndMask();
    void dragStartsOnlyAfterThreePixelsBothWays_data();
    void dragStartsOnlyAfterThreePixelsBothWays();
    void dragOutKeepsTheCopiesUntilTheNextDrag();
    void copiesDroppedBackOnTheListAreRemovedNotPut();
    void failedCopyShowsItsTextAndStartsNoDrag();
    void scratchFolderThatIsALinkIsNotUsed();
    void menuStates_data();
    void menuStates();
    void deleteKeyActsOnlyFromTheFileList();
    void helpOnlineOpensTheProjectPage();
    void exitClosesTheWindow();
    void windowGoesCleanlyWithTheFocusOnAControl();
    void screenshot();
};

void MainWindowTest::startsWithTheImageGivenOnTheCommandLine_data()
{
    QTest::addColumn<QString>("argument");
    // The start folder's place is not known yet when the rows are made, so this value only marks
    // the case; the test puts the image's full path in its stead.
    QTest::newRow("full path") << QStringLiteral("images/disk.img");
    QTest::newRow("relative to the working folder") << QStringLiteral("../start/images/disk.img");
}

void MainWindowTest::startsWithTheImageGivenOnTheCommandLine()
{
    QFETCH(QString, argument);
    Run run;
    const QString given = argument.startsWith(QLatin1String("images")) ? run.image() : argument;
    // The second argument must have no effect, neither on the chosen image nor as a message.
    run.frame->presenter().openStartImage({given, QStringLiteral("ignored-second-argument")});

    // In the relative row the argument was ../start/images/disk.img, yet the field shows the full
    // path, so both rows expect the same text.
    QCOMPARE(run.imagePathEdit()->text(), run.image());
    QCOMPARE(itemTexts(run.formats()), (QStringList{"beside-a", "beside-b"}));
    QCOMPARE(run.formats()->currentRow(), 0);
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("beside-a"));
    QCOMPARE(run.world.imageDefinitions(), run.images + QStringLiteral("/diskdefs"));
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::choosingTheImage_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("definitions");

    QTest::newRow("Select, definitions beside the image")
        << "select"
        << "images" << QStringList{"beside-a", "beside-b"} << "images/diskdefs";
    // The definitions path follows the image to plain/diskdefs even though no such file exists,
    // while the formats come from the start folder. The two columns therefore name different
    // places on purpose.
    QTest::newRow("Select, none beside: the start folder's")
        << "select"
        << "plain" << QStringList{"start-a", "start-b"} << "plain/diskdefs";
    QTest::newRow("one file dropped on the image field")
        << "drop"
        << "images" << QStringList{"beside-a", "beside-b"} << "images/diskdefs";
    QTest::newRow("drop, none beside: the start folder's")
        << "drop"
        << "plain" << QStringList{"start-a", "start-b"} << "plain/diskdefs";
    // File > Open changes the image alone: the image comes from plain, but path and formats stay
    // with the images folder opened before it.
    QTest::newRow("File > Open keeps the definitions chosen before")
        << "open"
        << "plain" << QStringList{"beside-a", "beside-b"} << "images/diskdefs";
}

void MainWindowTest::choosingTheImage()
{
    QFETCH(QString, how);
    QFETCH(QString, folder);
    QFETCH(QStringList, formats);
    QFETCH(QString, definitions);
    Run run;
    const QString image = run.start.path(folder + QStringLiteral("/disk.img"));
    if (how == QLatin1String("select")) {
        run.world.chooser.answers = {image};
        run.find<QPushButton>("Button1")->click();
    } else if (how == QLatin1String("drop")) {
        drop(run.imagePathEdit(), {image});
    } else {
        // Without an earlier image there would be no chosen definitions for Open to keep.
        run.open(run.image()); // the image chosen before
        run.world.chooser.answers = {image};
        run.action("Open1")->trigger();
    }

    QCOMPARE(run.imagePathEdit()->text(), image);
    QCOMPARE(itemTexts(run.formats()), formats);
    QCOMPARE(run.world.imageDefinitions(), run.start.path(definitions));
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
    QCOMPARE(describe(run.world.prompter.shown), QString());
    // A drop brings its path along and needs no dialog, so the chooser's filters and the working
    // folder are checked for the other two ways only.
    if (how != QLatin1String("drop")) {
        QCOMPARE(run.world.chooser.asked.size(), 1);
        QCOMPARE(run.world.chooser.asked.first().filters,
            (QStringList{"*.* (*)", "Disk images (*.dsk *.imd *.td0 *.cqm *.img *.raw *.ydsk *.ldbs)",
                "*.dsk (*.dsk)", "*.ddi (*.ddi)", "diskimage (diskimage)"}));
        // The dialog leaves the chosen file's folder as the working folder.
        QCOMPARE(QDir::currentPath(), run.start.path(folder));
    }
}

void MainWindowTest::cancellingTheDialogChangesNothing()
{
    Run run;
    run.open(run.image());
    // The chooser has been given no answers, which stands for a cancelled dialog, here from the
    // button and next from the menu.
    run.find<QPushButton>("Button1")->click();
    run.action("Open1")->trigger();
    // Both dialogs must really have been opened; otherwise the unchanged window below would prove
    // nothing.
    QCOMPARE(run.world.chooser.asked.size(), 2);
    QCOMPARE(run.imagePathEdit()->text(), run.image());
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
}

void MainWindowTest::twoFilesDroppedOnTheImageFieldChangeNothing()
{
    Run run;
    run.open(run.image());
    // The image from the other folder comes first, so a window that simply took the first of
    // several files would show a different path and different definitions.
    drop(run.imagePathEdit(), {run.plain + QStringLiteral("/disk.img"), run.image()});
    QCOMPARE(run.imagePathEdit()->text(), run.image());
    QCOMPARE(run.world.imageDefinitions(), run.images + QStringLiteral("/diskdefs"));
    QCOMPARE(itemTexts(run.formats()), (QStringList{"beside-a", "beside-b"}));
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::sameImageAgainDoesNotReadTheDefinitionsAgain()
{
    Run run;
    run.open(run.image());
    // The file is changed on disk while its image is open. Reading it again would replace the two
    // names in the list with the single name changed.
    writeFile(run.images + QStringLiteral("/diskdefs"), diskdefs({"changed"}));
    run.world.chooser.answers = {run.image()};
    run.find<QPushButton>("Button1")->click();
    QCOMPARE(itemTexts(run.formats()), (QStringList{"beside-a", "beside-b"}));
}

void MainWindowTest::missingDefinitionsEndTheProgram_data()
{
    QTest::addColumn<QByteArray>("startDefinitions"); // empty: no file at all
    QTest::addColumn<QString>("text");
    QTest::newRow("no diskdefs anywhere") << QByteArray() << "Diskdefs file not found.";
    // The text is not empty, so a file is written, but it holds a comment and a line that does not
    // begin a diskdef block. This leads to the second message, not to the one for a missing file.
    QTest::newRow("diskdefs without a definition")
        << QByteArray("# nothing here\ndiskdefs none\n") << "Can not find format.";
}

void MainWindowTest::missingDefinitionsEndTheProgram()
{
    QFETCH(QByteArray, startDefinitions);
    QFETCH(QString, text);
    Run run;
    // The window is already built at this point. The image dropped below has no diskdefs beside
    // it, so removing this one takes away the fallback too.
    QFile::remove(run.start.path(QStringLiteral("diskdefs")));
    if (!startDefinitions.isEmpty())
        writeFile(run.start.path(QStringLiteral("diskdefs")), startDefinitions);
    drop(run.imagePathEdit(), {run.plain + QStringLiteral("/disk.img")});

    QCOMPARE(describe(run.world.prompter.shown), QStringLiteral("message [Message Box] ") + text);
    // The world records the exit code instead of ending the process, so the test can go on and see
    // that the files were not listed either.
    QCOMPARE(run.world.quits, QList<int>{1});
    QCOMPARE(run.files()->count(), 0);
}

void MainWindowTest::choosingAFormatListsAgainOnce()
{
    Run run;
    // The second definition lacks its sector length, so listing with it fails visibly.
    writeFile(run.images + QStringLiteral("/diskdefs"),
        definition("beside-a")
            + "diskdef broken\n  tracks 77\n  sectrk 26\n"
              "  blocksize 1024\n  maxdir 64\n  boottrk 2\nend\n");
    // The definitions are read when the image is opened, so the file with the broken entry must be
    // in place before this line.
    run.open(run.image());
    QCOMPARE(itemTexts(run.formats()), (QStringList{"beside-a", "broken"}));

    // A mouse click on the second name lists once, with that format.
    const QRect second = run.formats()->visualItemRect(run.formats()->item(1));
    // Item views take their mouse events on the viewport, and the rectangle of a row is given in
    // viewport coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(run.formats()->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("broken"));
    // The description joins all messages, so a single one also proves a single listing. A click
    // that listed once for the changed row and again for the click itself would show this text
    // twice.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [Message Box] The files of disk.img can not be listed as broken: secLength "
            "parameter invalid or missing from diskdef.\n\nChoose another format in the list, or check "
            "the image."));
    QCOMPARE(run.world.prompter.shown.first().tone, QStringLiteral("error"));
    QCOMPARE(run.files()->count(), 0);

    // The keyboard chooses as well.
    run.world.prompter.shown.clear();
    // Changing the current row sends no mouse event, as with the arrow keys, so this catches a
    // list that reacts to clicks alone.
    run.formats()->setCurrentRow(0);
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("beside-a"));
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::clickOnAnEmptyFormatListChangesNothing()
{
    Run run;
    // No image has been opened, so the list has no rows and the click lands on empty space.
    QTest::mouseClick(run.formats()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(run.frame->presenter().currentFormat(), std::string());
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::filterListsMatchingFilesOnly_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("*.com") << "*.com" << QStringList{"alpha.com", "delta.com"};
    QTest::newRow("*.txt") << "*.txt" << QStringList{"beta.txt"};
    // A pattern that matches nothing gives an empty list and no message; it is not treated as a
    // failed listing.
    QTest::newRow("no match") << "*.pas" << QStringList{};
    QTest::newRow("*.*") << "*.*" << sampleCaptions;
}

void MainWindowTest::filterListsMatchingFilesOnly()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, captions);
    Run run;
    run.open(run.image());
    auto* filter = run.find<QComboBox>("ComboBox1");
    // A first pattern that matches none of the files empties the list. It also makes sure that the
    // next text is a change: setting the text the field already holds would send no signal, and
    // the list would not be tested.
    filter->setEditText(QStringLiteral("*.h"));
    filter->setEditText(pattern);
    QCOMPARE(itemTexts(run.files()), captions);
    QCOMPARE(run.frame->presenter().filter(), pattern);
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::getAsksBeforeReplacingAHostFile_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QByteArray>("betaAfter");
    QTest::newRow("No keeps the host file") << false << QByteArray("keep me");
    QTest::newRow("Yes replaces it") << true << record('b', 2);
}

void MainWindowTest::getAsksBeforeReplacingAHostFile()
{
    QFETCH(bool, answer);
    QFETCH(QByteArray, betaAfter);
    Run run;
    run.open(run.image());
    // Seven bytes that differ from the 256 in the image, so the comparison shows which of the two
    // was kept.
    writeFile(run.host + QStringLiteral("/beta.txt"), "keep me");
    run.frame->presenter().showHostFolder(run.host);
    const QByteArray imageBefore = readFile(run.image());
    run.select(run.files(), {"alpha.com", "beta.txt", "delta.com"});
    // One answer is enough for three files, because beta.txt alone exists in the host folder
    // already.
    run.world.prompter.answers = {answer};
    run.find<QPushButton>("BitBtn1")->click();

    QCOMPARE(describe(run.world.prompter.shown), QStringLiteral("ask [beta.txt] Overwrite?"));
    QCOMPARE(readFile(run.host + QStringLiteral("/alpha.com")), record('a'));
    QCOMPARE(readFile(run.host + QStringLiteral("/beta.txt")), betaAfter);
    // delta.com comes after beta.txt in the list, so its arrival shows that a No skips one file
    // and does not end the Get.
    QCOMPARE(readFile(run.host + QStringLiteral("/delta.com")), record('d'));
    // The host list was read before the copies were made; alpha.com and delta.com appear here only
    // if Get reads the folder again.
    QCOMPARE(itemTexts(run.hostFiles()), (QStringList{"alpha.com", "beta.txt", "delta.com"}));
    QCOMPARE(readFile(run.image()), imageBefore);
}

void MainWindowTest::getOntoAFolderOfTheSameNameReportsIt()
{
    Run run;
    run.open(run.image());
    // A folder can not be replaced by a file, so creating the host file fails. The expected text
    // has no overwrite question before it: a folder of that name does not count as a file to
    // replace.
    QDir(run.host).mkdir(QStringLiteral("alpha.com"));
    run.frame->presenter().showHostFolder(run.host);
    run.select(run.files(), {"alpha.com"});
    run.action("imgGet1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [alpha.com] alpha.com was not copied from disk.img to %1: can not create Windows "
            "file (Is a directory).\n\nAny file of that name in the folder is as it was.")
            .arg(run.host));
    QCOMPARE(run.world.prompter.shown.first().tone, QStringLiteral("error"));
}

void MainWindowTest::namesThatWouldLeaveTheFolderAreNotCopied()
{
    // "/" is a legal CP/M character; as a host name it would write into another folder.
    Run run;
    QVERIFY(!run.putBehindTheWindow(QStringLiteral("b.com"), record('x'), "a/b.com"));
    // The folder has to exist. Without it a copy to a/b.com would fail by itself, and the check
    // that no such file appeared would prove nothing.
    QDir(run.host).mkdir(QStringLiteral("a"));
    run.open(run.image());
    run.frame->presenter().showHostFolder(run.host);
    // The second, ordinary name shows that Get refuses the bad one and still copies the rest.
    run.select(run.files(), {"a/b.com", "alpha.com"});
    run.action("imgGet1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("message [a/b.com] a/b.com can not be got: CP/M name can not be used as a host file "
                       "name.\n\nRename it in the image first (F2)."));
    QCOMPARE(readFile(run.host + QStringLiteral("/alpha.com")), record('a'));
    QVERIFY(!QFileInfo::exists(run.host + QStringLiteral("/a/b.com")));

    run.world.prompter.shown.clear();
    // The selection is still the same. A drag differs from Get here: one name that can not be used
    // stops the whole drag, alpha.com included.
    run.frame->presenter().dragOut();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [a/b.com] a/b.com can not be dragged out: CP/M name can not be used as a host "
            "file name.\n\nRename it in the image first (F2)."));
    QCOMPARE(run.drag.drags.size(), 0);
}

void MainWindowTest::putWithoutImageDoesNothing()
{
    Run run;
    writeFile(run.host + QStringLiteral("/new.txt"), record('n'));
    run.frame->presenter().showHostFolder(run.host);
    run.select(run.hostFiles(), {"new.txt"});
    // The button stays silent without an image, whereas files dropped on the list in the same
    // state each report a failure.
    run.find<QPushButton>("BitBtn2")->click();
    QCOMPARE(describe(run.world.prompter.shown), QString());
    QCOMPARE(run.files()->count(), 0);
}

void MainWindowTest::putReportsEachFailingFileAndGoesOn()
{
    Run run;
    run.open(run.image());
    // The contents differ from the image's alpha.com, so reading that file back at the end shows
    // whether the failed put left it untouched.
    writeFile(run.host + QStringLiteral("/alpha.com"), record('X'));
    writeFile(run.host + QStringLiteral("/new.txt"), record('n'));
    writeFile(run.host + QStringLiteral("/bad_name.txt"), record('t'));
    run.frame->presenter().showHostFolder(run.host);
    // The files are put in the order of the list: alpha.com, bad_name.txt, new.txt. The one good
    // file comes after both failures, so it arrives only if Put goes on.
    run.select(run.hostFiles(), {"alpha.com", "new.txt", "bad_name.txt"});
    run.action("imgPut1")->trigger();

    // Each failure gives its own message with the file's name as caption, and the description
    // joins them with a semicolon in the order shown.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [alpha.com] alpha.com was not put into disk.img: can not create CP/M file (file "
            "already exists).\n\nThe image is as it was.; "
            "message [bad_name.txt] bad_name.txt was not put into disk.img: can not create CP/M file "
            "(illegal CP/M filename).\n\nThe image is as it was."));
    QCOMPARE(
        itemTexts(run.files()), (QStringList{"alpha.com", "beta.txt", "delta.com", "gamma.asm", "new.txt"}));
    QCOMPARE(run.cpmFile(run.image(), QStringLiteral("alpha.com")), record('a'));
    QCOMPARE(run.cpmFile(run.image(), QStringLiteral("new.txt")), record('n'));
}

void MainWindowTest::deleteAnsweredNoChangesNothing()
{
    Run run;
    run.open(run.image());
    run.select(run.files(), {"beta.txt"});
    // A file put behind the window's back would show if the list were read again.
    QVERIFY(!run.putBehindTheWindow(QStringLiteral("extra.com"), record('e'), "extra.com"));
    // Read after extra.com went in, so the comparison covers the refused delete and not the file
    // added on purpose.
    const QByteArray imageBefore = readFile(run.image());
    run.world.prompter.answers = {false};
    run.find<QAction>("Delete1")->trigger();

    QCOMPARE(
        describe(run.world.prompter.shown), QStringLiteral("ask [Delete] Delete beta.txt from disk.img?"));
    QCOMPARE(run.world.prompter.shown.first().tone, QStringLiteral("no"));
    QCOMPARE(readFile(run.image()), imageBefore);
    // Without extra.com in the list, the captions show that a No does not even read the directory
    // again.
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
}

void MainWindowTest::deleteAnsweredYesRemovesTheFiles()
{
    Run run;
    run.open(run.image());
    run.select(run.files(), {"alpha.com", "delta.com"});
    run.world.prompter.answers = {true};
    run.find<QAction>("Delete1")->trigger();

    // A single file is named within the question; with several, the question gives their number
    // and lists the names below it.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [Delete] Delete 2 files from disk.img?\n\nalpha.com\ndelta.com"));
    QCOMPARE(itemTexts(run.files()), (QStringList{"beta.txt", "gamma.asm"}));
    QCOMPARE(run.cpmFile(run.image(), QStringLiteral("alpha.com")), QByteArray("(not there)"));
    // The neighbour must keep all its 256 bytes, so the delete freed nothing that belongs to
    // another file.
    QCOMPARE(run.cpmFile(run.image(), QStringLiteral("beta.txt")), record('b', 2));
}

void MainWindowTest::writesToADoubtfulImageAskFirst_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("answer");
    QTest::newRow("put, answered no") << QStringLiteral("put") << false;
    QTest::newRow("put, answered yes") << QStringLiteral("put") << true;
    QTest::newRow("delete, answered no") << QStringLiteral("delete") << false;
    QTest::newRow("drop, answered no") << QStringLiteral("drop") << false;
}

// An image whose directory track holds something else: every step that would write to it
// asks first, No being the default, and only Yes writes.
void MainWindowTest::writesToADoubtfulImageAskFirst()
{
    QFETCH(QString, step);
    QFETCH(bool, answer);
    Run run;
    // The first entry of every sector of the directory's track overwritten: a directory
    // of stray bytes with room left for a new file.
    QByteArray damaged = readFile(run.image());
    // The directory's track comes after two tracks of 26 sectors of 128 bytes, so it starts at
    // byte 52 * 128 = 6656. In each sector the first 32 of 128 bytes are overwritten, one
    // directory entry of four. For sector 1 and i = 2 this is byte 6786, with the value 53 + 74 +
    // 65 = 192.
    for (int sector = 0; sector < 26; ++sector)
        for (int i = 0; i < 32; ++i)
            damaged[(2 * 26 + sector) * 128 + i] = char((sector * 53 + i * 37 + 0x41) & 0xFF);
    writeFile(run.image(), damaged);
    run.world.prompter.answers = {true}; // the image's own listing may say it looks wrong
    run.open(run.image());
    // Opening may have asked something already. What is left in the list from here on belongs to
    // the write alone.
    run.world.prompter.shown.clear();
    writeFile(run.host + QStringLiteral("/new.txt"), record('n'));
    run.frame->presenter().showHostFolder(run.host);
    if (step == QLatin1String("put")) {
        run.world.prompter.answers = {answer};
        run.select(run.hostFiles(), {"new.txt"});
        run.action("imgPut1")->trigger();
    } else if (step == QLatin1String("delete")) {
        // Delete asks twice: first whether to delete the file, which is always answered yes here,
        // then whether to write to this image. The answers are used in that order.
        run.world.prompter.answers = {true, answer};
        // Which names the damaged directory lists is not fixed, so the first row is taken as it
        // is. For an empty list the empty text matches no row and nothing is selected.
        run.select(run.files(), {run.files()->count() ? run.files()->item(0)->text() : QString()});
        run.find<QAction>("Delete1")->trigger();
    } else {
        run.world.prompter.answers = {answer};
        run.frame->presenter().putDroppedFiles({run.host + QStringLiteral("/new.txt")});
    }

    const QList<Shown>& shown = run.world.prompter.shown;
    QVERIFY(!shown.isEmpty());
    // After a No the question about the image is the last thing shown. After a Yes a message may
    // follow it, and then the question is the first one. The last is looked at first because a
    // delete has its own question in front.
    const Shown& question = shown.last().kind == QLatin1String("ask") ? shown.last() : shown.first();
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(question.caption, QStringLiteral("Message Box"));
    // Only the beginning and the end of the question are fixed. Between them stands the reason the
    // image looks wrong, which this test leaves open.
    QVERIFY2(question.text.startsWith(run.image() + QStringLiteral(" does not look like a beside-a disk: ")),
        qPrintable(question.text));
    QVERIFY2(question.text.endsWith(QStringLiteral(". Write anyway?")), qPrintable(question.text));
    // The bytes must be the same after a No and different after a Yes, so one comparison serves
    // both answers.
    QCOMPARE(readFile(run.image()) == damaged, !answer);
}

void MainWindowTest::filesDroppedOnTheListArePut()
{
    Run run;
    run.open(run.image());
    writeFile(run.host + QStringLiteral("/one.bas"), record('1'));
    writeFile(run.host + QStringLiteral("/two.rel"), record('2', 3));
    writeFile(run.host + QStringLiteral("/bad_name.txt"), record('t'));
    // The file that can not be put is in the middle of the drop, so one.bas reaches the image only
    // if the failure does not end the series.
    drop(run.files()->viewport(),
        {run.host + QStringLiteral("/two.rel"), run.host + QStringLiteral("/bad_name.txt"),
            run.host + QStringLiteral("/one.bas")});

    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [bad_name.txt] bad_name.txt was not put into disk.img: can not create CP/M file "
            "(illegal CP/M filename).\n\nThe image is as it was."));
    QCOMPARE(itemTexts(run.files()),
        (QStringList{"alpha.com", "beta.txt", "delta.com", "gamma.asm", "one.bas", "two.rel"}));
    // Three records, 384 bytes, read back to show that the whole file arrived and not just its
    // name.
    QCOMPARE(run.cpmFile(run.image(), QStringLiteral("two.rel")), record('2', 3));
}

void MainWindowTest::filesDroppedWithoutImageShowEachFailure()
{
    Run run;
    writeFile(run.host + QStringLiteral("/one.bas"), record('1'));
    writeFile(run.host + QStringLiteral("/two.rel"), record('2'));
    // Nothing has been opened, so the image path is empty, and the messages speak of the image
    // instead of naming a file.
    drop(run.files()->viewport(),
        {run.host + QStringLiteral("/one.bas"), run.host + QStringLiteral("/two.rel")});
    // Each file tries the empty image path: its open fails, once per file, and then the
    // listing of the empty path fails as well.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [one.bas] one.bas was not put into the image: No such file or directory.\n\nThe "
            "image is as it was.; "
            "message [two.rel] two.rel was not put into the image: No such file or directory.\n\nThe "
            "image is as it was.; "
            "message [Message Box] The files of the image can not be listed: No such file or "
            "directory.\n\nChoose another format in the list, or check the image."));
}

void MainWindowTest::hostSideFollowsTheFolderListAndMask()
{
    Run run;
    // The mixed case is deliberate: PIP.COM is expected between notes.txt and stat.com, so the
    // list sorts without regard to case. The hidden file and the folder sub must not appear in it.
    writeFile(run.host + QStringLiteral("/PIP.COM"), "p");
    writeFile(run.host + QStringLiteral("/stat.com"), "s");
    writeFile(run.host + QStringLiteral("/notes.txt"), "n");
    writeFile(run.host + QStringLiteral("/noext"), "x");
    writeFile(run.host + QStringLiteral("/.hidden"), "h");
    QDir(run.host).mkdir(QStringLiteral("sub"));

    auto* drives = run.find<QComboBox>("DriveComboBox1");
    QVERIFY(itemTexts(drives).contains(QStringLiteral("/")));
    QVERIFY(itemTexts(drives).contains(QDir::homePath()));

    // Navigating the folder list: a double-click (activation) on a subfolder opens it.
    auto* folders = run.find<QTreeWidget>("DirectoryListBox1");
    // The folder list is a tree with host somewhere below the root, so the search has to go
    // through all levels. Exactly one match makes sure that the right folder is opened.
    const QList<QTreeWidgetItem*> found
        = folders->findItems(QStringLiteral("host"), Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(found.size(), 1);
    emit folders->itemActivated(found.first(), 0);
    // Opening a folder also makes it the working folder of the whole process, not just the one
    // shown.
    QCOMPARE(QDir::currentPath(), run.host);
    QCOMPARE(run.frame->presenter().hostFolder(), run.host);
    QCOMPARE(folders->currentItem()->text(0), QStringLiteral("host"));
    QCOMPARE(itemTexts(run.hostFiles()), (QStringList{"noext", "notes.txt", "PIP.COM", "stat.com"}));

    auto* masks = run.find<QComboBox>("FilterComboBox1");
    QCOMPARE(masks->itemText(0), QStringLiteral("All (*.*)"));
    // The mask is in small letters and must still match PIP.COM.
    masks->setCurrentIndex(masks->findText(QStringLiteral("*.com")));
    QCOMPARE(itemTexts(run.hostFiles()), (QStringList{"PIP.COM", "stat.com"}));

    // The root in the drive chooser takes the folder list there.
    drives->setCurrentIndex(drives->findText(QStringLiteral("/")));
    // Setting the index from code does not send activated, which Qt keeps for a choice made by the
    // user, so the test sends it.
    emit drives->activated(drives->currentIndex());
    QCOMPARE(QDir::currentPath(), QStringLiteral("/"));
}

void MainWindowTest::dragStartsOnlyAfterThreePixelsBothWays_data()
{
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<bool>("drags");
    // Both distances must reach three pixels; 10 in one direction does not make up for 2 in the
    // other. The last row shows that the direction does not matter, since -3 and -4 count as 3 and
    // 4.
    QTest::newRow("2 across, 10 down") << QPoint(2, 10) << false;
    QTest::newRow("10 across, 2 down") << QPoint(10, 2) << false;
    QTest::newRow("3 and 3") << QPoint(3, 3) << true;
    QTest::newRow("3 and 4 back") << QPoint(-3, -4) << true;
}

void MainWindowTest::dragStartsOnlyAfterThreePixelsBothWays()
{
    QFETCH(QPoint, move);
    QFETCH(bool, drags);
    Run run;
    run.open(run.image());
    QWidget* view = run.files()->viewport();
    // Row 1 is beta.txt in the sorted list. Nothing is selected beforehand, so the press has to
    // choose the file that is dragged.
    const QPoint at = run.files()->visualItemRect(run.files()->item(1)).center();
    mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, at + move, Qt::LeftButton);
    // Once the button is up, moves start nothing.
    mouse(view, QEvent::MouseButtonRelease, at + move, Qt::NoButton);
    // This move is far beyond three pixels. In the rows without a drag it would start one if the
    // window still remembered the press after the release.
    mouse(view, QEvent::MouseMove, at + QPoint(20, 20), Qt::NoButton);

    QCOMPARE(run.drag.drags.size(), drags ? 1 : 0);
    // The drag is given the path of the copy in the scratch folder, not a name inside the image.
    if (drags)
        QCOMPARE(run.drag.drags.first(), QStringList{run.scratch->copyPath(QStringLiteral("beta.txt"))});
}

void MainWindowTest::dragOutKeepsTheCopiesUntilTheNextDrag()
{
    Run run;
    run.open(run.image());
    // Kept as text because the scratch object is gone by the time its folder is looked for at the
    // end.
    const QString scratch = run.scratch->path();
    const QString alpha = scratch + QStringLiteral("/alpha.com");
    const QString beta = scratch + QStringLiteral("/beta.txt");
    run.select(run.files(), {"alpha.com", "beta.txt"});
    run.frame->presenter().dragOut();

    QCOMPARE(run.drag.drags, QList<QStringList>{(QStringList{alpha, beta})});
    // A file manager copies after the drop has returned, so the copies are still there.
    QCOMPARE(readFile(alpha), record('a'));
    QCOMPARE(readFile(beta), record('b', 2));
    struct stat st { };
    // lstat looks at the entry itself and does not follow a link. The mask removes the file type,
    // which leaves 0700: the owner alone may enter the folder or read the copies.
    QCOMPARE(::lstat(QFile::encodeName(scratch).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    run.select(run.files(), {"gamma.asm"});
    // The second drag first clears away the copies of the first, so the folder holds the files of
    // one drag at a time.
    run.frame->presenter().dragOut();
    QVERIFY(!QFileInfo::exists(alpha));
    QVERIFY(!QFileInfo::exists(beta));
    QCOMPARE(readFile(scratch + QStringLiteral("/gamma.asm")), record('g'));

    // At the end of the program the copies and the folder go.
    run.frame.reset();
    // The window was given a reference to the scratch folder, so it has to be destroyed before it.
    // The folder on disk goes with this object.
    run.scratch.reset();
    QVERIFY(!QFileInfo::exists(scratch));
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::copiesDroppedBackOnTheListAreRemovedNotPut()
{
    Run run;
    run.open(run.image());
    const QByteArray imageBefore = readFile(run.image());
    run.select(run.files(), {"alpha.com", "delta.com"});
    // The drop happens while dragOut is still running, as when the user lets the files go over the
    // window they came from.
    run.drag.whileDragging = [&](const QStringList& paths) { drop(run.files()->viewport(), paths); };
    run.frame->presenter().dragOut();

    QCOMPARE(run.drag.drags.size(), 1);
    // Dropping the copies back is the end of their use, so they are removed at once and not kept
    // until the next drag.
    for (const QString& copy : run.drag.drags.first())
        QVERIFY2(!QFileInfo::exists(copy), qPrintable(copy));
    QCOMPARE(readFile(run.image()), imageBefore);
    QCOMPARE(itemTexts(run.files()), sampleCaptions);
    // Putting them would have failed with a message for each file, since both names exist in the
    // image. No message shows that no put was tried.
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MainWindowTest::failedCopyShowsItsTextAndStartsNoDrag()
{
    Run run;
    run.open(run.image());
    // A folder takes the place where the copy of beta.txt has to go, so creating that file fails.
    // The scratch folder itself is made along the way if it does not exist.
    QDir().mkpath(run.scratch->path() + QStringLiteral("/beta.txt"));
    run.select(run.files(), {"alpha.com", "beta.txt"});
    run.frame->presenter().dragOut();

    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [beta.txt] beta.txt was not copied out of disk.img for the drag: can not create "
            "Windows file (Is a directory).\n\nNo drag starts."));
    // alpha.com could be copied, but a drag with part of the selection would go unnoticed by the
    // user, so one failure stops it all.
    QCOMPARE(run.drag.drags.size(), 0);
}

void MainWindowTest::scratchFolderThatIsALinkIsNotUsed()
{
    Run run;
    run.open(run.image());
    const QString elsewhere = run.start.makeFolder(QStringLiteral("elsewhere"));
    // Creating the link fails if something already has that name, so this line also relies on the
    // scratch folder not being made before a drag needs it.
    QVERIFY(QFile::link(elsewhere, run.scratch->path()));
    run.select(run.files(), {"alpha.com"});
    run.frame->presenter().dragOut();

    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("message [Message Box] The scratch folder ") + run.scratch->path()
            + QStringLiteral(" is not used: it is a symbolic link, not a folder, or belongs to "
                             "another user. Remove it and drag again."));
    QCOMPARE(run.drag.drags.size(), 0);
    // The folder behind the link must stay empty: the refusal comes before anything is written
    // through it.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void MainWindowTest::menuStates_data()
{
    QTest::addColumn<bool>("imageSelection");
    QTest::addColumn<bool>("listFocused");
    QTest::addColumn<bool>("hostSelection");
    QTest::addColumn<bool>("delete2");
    QTest::addColumn<bool>("get");
    QTest::addColumn<bool>("put");
    QTest::addColumn<bool>("delete1");
    // The last four columns are the expected states. Delete2 needs a selected image file and the
    // focus on the file list; Get and Delete1 need just the selection, and Put depends on the host
    // list alone.
    QTest::newRow("selection, focus elsewhere") << true << false << false << false << true << false << true;
    QTest::newRow("selection and focus") << true << true << false << true << true << false << true;
    QTest::newRow("focus, no selection") << false << true << true << false << false << true << false;
    QTest::newRow("nothing") << false << false << false << false << false << false << false;
}

void MainWindowTest::menuStates()
{
    QFETCH(bool, imageSelection);
    QFETCH(bool, listFocused);
    QFETCH(bool, hostSelection);
    Run run;
    run.open(run.image());
    writeFile(run.host + QStringLiteral("/new.txt"), record('n'));
    run.frame->presenter().showHostFolder(run.host);
    run.select(run.files(), imageSelection ? QStringList{"beta.txt"} : QStringList{});
    run.select(run.hostFiles(), hostSelection ? QStringList{"new.txt"} : QStringList{});
    (listFocused ? static_cast<QWidget*>(run.files()) : run.find<QComboBox>("ComboBox1"))->setFocus();

    // The states are worked out when a menu is about to open. Sending the signal does this without
    // a popup, which would wait for input.
    emit run.find<QMenu>("Edit2")->aboutToShow();
    emit run.find<QMenu>("PopupMenu1")->aboutToShow();
    // QTEST compares the value with the column of that name in the current row, so these columns
    // need no QFETCH.
    QTEST(run.action("Delete2")->isEnabled(), "delete2");
    QTEST(run.action("imgGet1")->isEnabled(), "get");
    QTEST(run.action("imgPut1")->isEnabled(), "put");
    QTEST(run.action("Delete1")->isEnabled(), "delete1");
}

void MainWindowTest::deleteKeyActsOnlyFromTheFileList()
{
    Run run;
    run.open(run.image());
    run.frame->activateWindow();
    // Key presses and focus changes count only in an active window, and activation takes effect
    // some time after the request.
    QVERIFY(QTest::qWaitForWindowActive(run.frame.get()));
    run.select(run.files(), {"beta.txt"});

    auto* filter = run.find<QComboBox>("ComboBox1");
    filter->setFocus();
    // beta.txt stays selected all through the test, so the focus is the one thing that differs
    // between the two key presses. Here the key belongs to the text of the filter.
    QTest::keyClick(filter, Qt::Key_Delete);
    QCOMPARE(describe(run.world.prompter.shown), QString());

    run.files()->setFocus();
    // The No ends the test with the image unchanged; the question alone shows that the key was
    // acted on.
    run.world.prompter.answers = {false};
    QTest::keyClick(run.files(), Qt::Key_Delete);
    QCOMPARE(
        describe(run.world.prompter.shown), QStringLiteral("ask [Delete] Delete beta.txt from disk.img?"));
}

void MainWindowTest::helpOnlineOpensTheProjectPage()
{
    Run run;
    run.action("Online1")->trigger();
    // The world records the address instead of starting a browser. Only its scheme and the
    // presence of a host are checked, so the page may move without breaking the test.
    QCOMPARE(run.world.opener.opened.size(), 1);
    QCOMPARE(run.world.opener.opened.first().scheme(), QStringLiteral("https"));
    QVERIFY(!run.world.opener.opened.first().host().isEmpty());
}

void MainWindowTest::exitClosesTheWindow()
{
    Run run;
    run.action("Exit1")->trigger();
    QVERIFY(!run.frame->isVisible());
    // The same window is shown again, so closing it must hide it and not delete it; frame still
    // owns the object.
    run.frame->show();
    run.find<QPushButton>("BitBtn3")->click();
    QVERIFY(!run.frame->isVisible());
}

void MainWindowTest::windowGoesCleanlyWithTheFocusOnAControl()
{
    // The controls go after the window's own parts; one that has the focus then reports
    // the focus change, which must not reach the half-gone window.
    Run run;
    run.open(run.image());
    run.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(run.frame.get()));
    run.find<QPushButton>("BitBtn3")->setFocus();
    // The case is tested only if the button really has the focus when the window goes, so this is
    // made certain first.
    QCOMPARE(QApplication::focusWidget(), run.find<QPushButton>("BitBtn3"));
    // There is nothing to compare afterwards: the test passes if the destruction runs to its end
    // without a crash.
    run.frame.reset();
}

void MainWindowTest::screenshot()
{
    // The picture for the README: the shipped definitions and an image in their first format.
    Run run;
    const QString cpm = run.start.makeFolder(QStringLiteral("cpm"));
    // The copy is placed beside the image, where the window looks first. QFile::copy does not
    // replace an existing file, so the target folder has to be new.
    QVERIFY(QFile::copy(QFile::decodeName(QByteArray::fromStdString(shippedDiskdefsLocation())),
        cpm + QStringLiteral("/diskdefs")));
    // Opening an image chooses the first format in the list, so the image is made with that one;
    // with another layout the listing would not fit. The result is empty on success.
    QVERIFY(!makeImage(cpm + QStringLiteral("/diskdefs"), cpm + QStringLiteral("/cpm22.dsk"),
        QStringLiteral("ibm-3740"),
        {{QStringLiteral("stat.com"), record('s', 8)}, {QStringLiteral("pip.com"), record('p', 6)},
            {QStringLiteral("readme.txt"), record('r', 3)}, {QStringLiteral("hello.asm"), record('h', 2)},
            {QStringLiteral("hello.com"), record('c')}, {QStringLiteral("mbasic.com"), record('m', 20)}}));
    const QString transfer = run.start.makeFolder(QStringLiteral("transfer"));
    writeFile(transfer + QStringLiteral("/notes.txt"), "notes");
    writeFile(transfer + QStringLiteral("/boot.bin"), "boot");
    writeFile(transfer + QStringLiteral("/survey.bas"), "10 REM");
    run.frame->presenter().showHostFolder(transfer);
    run.open(cpm + QStringLiteral("/cpm22.dsk"));
    // A message here would mean that the shipped definitions could not list the image, and the
    // picture would show an empty window.
    QCOMPARE(describe(run.world.prompter.shown), QString());
    run.select(run.files(), {"readme.txt"});
    // A fixed size keeps the picture's proportions the same from run to run.
    run.frame->resize(780, 500);

    const QString dir = QStringLiteral(BRINDLE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // The window draws itself into the picture, so no real screen is needed. The null check tells
    // a failed drawing from a failed save.
    const QPixmap main = run.frame->grab();
    QVERIFY(!main.isNull());
    QVERIFY(main.save(dir + QStringLiteral("/mainwindow.png")));
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
