// The new-image window and the about window, offscreen: Make against what makeFileSystem
// itself writes, the drops on its fields, and showing both windows from the main window.
#include "UiHarness.h"

#include "AboutWindow.h"
#include "MainWindow.h"
#include "MkfsWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace brindle;
using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// One program run with all three windows, the new-image window wired to the main one.
struct Run {
    // Declared first and so destroyed last: the three test folders and the scratch folder all lie
    // inside it, and the windows work on files there.
    StartFolder start;
    World world;
    // A pointer because its path comes from start and it is made in the constructor body. The main
    // window gets it by dereference, so it is declared before the frame and outlives it.
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<MainWindow> frame;
    std::unique_ptr<MkfsWindow> mkfs;
    std::unique_ptr<AboutWindow> about;

    QString images; // with diskdefs "beside-a" (CP/M 2.2) and "beside-3" (CP/M 3)
    QString plain; // without diskdefs
    QString host; // boot files

    // Files come first, windows after: building a new-image window already fills its format list,
    // so the definitions have to be on disk by then. The main window precedes the other two, which
    // are given it as parent.
    Run()
    {
        // These are the fallback formats, listed when the folder of the chosen image has no
        // diskdefs of its own, as with the plain folder.
        writeFile(start.path(QStringLiteral("diskdefs")), diskdefs({"start-a", "start-b"}));
        images = start.makeFolder(QStringLiteral("images"));
        // The order of the two definitions fixes the list rows the tests select by number: row 0
        // is beside-a, row 1 is beside-3.
        writeFile(images + QStringLiteral("/diskdefs"), definition("beside-a") + definition("beside-3", "3"));
        plain = start.makeFolder(QStringLiteral("plain"));
        host = start.makeFolder(QStringLiteral("host"));
        // The two boot files differ in length and fill letter, so swapping or losing one would
        // change the bytes of an image. Neither length is a multiple of the 128-byte CP/M record.
        writeFile(host + QStringLiteral("/ipl.bin"), QByteArray(200, 'I'));
        writeFile(host + QStringLiteral("/ccp.bin"), QByteArray(300, 'C'));
        // A set result carries the error text. qFatal ends the whole program here, since a QVERIFY
        // would only return from the constructor and let the test go on with a half-built Run.
        if (auto failed = makeImage(images + QStringLiteral("/diskdefs"), images + QStringLiteral("/old.img"),
                QStringLiteral("beside-a"), {{QStringLiteral("old.com"), QByteArray(128, 'o')}}))
            qFatal("sample image: %s", qPrintable(*failed));

        scratch = std::make_unique<ScratchFolder>(start.path(QStringLiteral("Brindle_tmp")));
        frame = std::make_unique<MainWindow>(world.ops, world.services, *scratch);
        // The callback below captures this plain pointer. It stays valid for as long as the
        // callback can run, because the destructor removes the new-image window before the main
        // one.
        MainWindow* main = frame.get();
        mkfs = std::make_unique<MkfsWindow>(
            world.ops, world.services,
            [main](const QString& path, const QString& format) {
                main->presenter().showMadeImage(path, format);
            },
            frame.get());
        about = std::make_unique<AboutWindow>(world.opener, frame.get());
        // This is what lets the main window's own button and menu actions open the two other
        // windows; the tests that trigger BitBtn4, Mkfs1 and About1 depend on it.
        frame->setCompanions(mkfs.get(), about.get());
        frame->show();
    }
    // The children go before their parent. A Qt parent deletes the children it still has, so if
    // the frame went first the two other pointers would delete their windows a second time.
    ~Run()
    {
        about.reset();
        mkfs.reset();
        frame.reset();
    }

    QLineEdit* field(const char* name) const { return control<QLineEdit>(mkfs.get(), name); }
    QPushButton* button(const char* name) const { return control<QPushButton>(mkfs.get(), name); }

    // Queues one answer for the file chooser and presses the image button. The answer is used up
    // by that press, so each further choice needs another call.
    void takeChosenImage(const QString& path)
    {
        world.chooser.answers = {path};
        button("Button1")->click();
    }
};

} // namespace

// The tests share no window or folder: each builds its own Run, or its own World where the paths
// must be set before the window exists. They can therefore run singly or in any order.
class MkfsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void makeWithoutImageDoesNothing();
    void answeringNoWritesNothing();
    void makeWritesWhatMakeFileSystemWrites_data();
    void makeWritesWhatMakeFileSystemWrites();
    void failedMakeLeavesTheMainWindowAlone();
    void droppedImageChoosesWhereDefinitionsAreRead_data();
    void droppedImageChoosesWhereDefinitionsAreRead();
    void dropsOnABootField_data();
    void dropsOnABootField();
    void bootButtonsFillTheirOwnField();
    void missingDefinitionsEndTheProgram();
    void windowKeepsItsFieldsBetweenShowings();
    void formatListBeforeAnImageIsChosen();
    void noteSaysWhenTheImageWillBeReplaced();
    void mainWindowTakesTheFormatTheImageWasMadeWith();
    void aboutOpensClosesAndOpensAgain();
    void aboutLinks();
    void screenshot();
};

void MkfsWindowTest::makeWithoutImageDoesNothing()
{
    Run run;
    run.field("Edit2")->setText(run.host + QStringLiteral("/ipl.bin"));
    run.button("BitBtn1")->click();
    // An empty description means that neither a question nor a message appeared. The filled boot
    // field shows that a boot file alone does not get Make as far as its question.
    QCOMPARE(describe(run.world.prompter.shown), QString());
    QVERIFY(!run.world.prompter.unexpectedQuestion);
}

void MkfsWindowTest::answeringNoWritesNothing()
{
    Run run;
    const QString image = run.images + QStringLiteral("/new.img");
    run.takeChosenImage(image);
    run.world.prompter.answers = {false};
    run.button("BitBtn1")->click();
    QCOMPARE(
        describe(run.world.prompter.shown), QStringLiteral("ask [check] Make file with this setting. Ok?"));
    // The image path was already chosen, so this shows that choosing a file creates nothing and
    // that writing waits for the yes.
    QVERIFY(!QFileInfo::exists(image));
}

void MkfsWindowTest::makeWritesWhatMakeFileSystemWrites_data()
{
    QTest::addColumn<int>("formatRow");
    QTest::addColumn<bool>("untickWholeCapacity");
    QTest::addColumn<bool>("tickSkew");
    QTest::addColumn<QStringList>("fields"); // Edit2..Edit5, host file names
    QTest::addColumn<QStringList>("bootFiles"); // what the same Make must amount to

    // Each row gives four entries, empty ones included, because the test reads fields[0] to
    // fields[3] without checking the length.
    const QStringList none{"", "", "", ""};
    QTest::newRow("whole disk, no boot files") << 0 << false << false << none << QStringList{};
    QTest::newRow("directory only") << 0 << true << false << none << QStringList{};
    QTest::newRow("two boot files in order")
        << 0 << false << false << QStringList{"ipl.bin", "ccp.bin", "", ""}
        << QStringList{"ipl.bin", "ccp.bin"};
    QTest::newRow("boot files through the skew table")
        << 0 << false << true << QStringList{"ipl.bin", "ccp.bin", "", ""}
        << QStringList{"ipl.bin", "ccp.bin"};
    // The boot list is expected to stop at the first empty field: with Edit2 empty, ccp.bin in
    // Edit3 is left out and the image must equal one made with no boot files.
    QTest::newRow("field 1 empty, field 2 filled: no boot file")
        << 0 << false << false << QStringList{"", "ccp.bin", "", ""} << QStringList{};
    QTest::newRow("the second format, CP/M 3") << 1 << false << false << none << QStringList{};
}

// Makes one image through the window and a second by calling makeFileSystem directly with the
// settings the row stands for, then compares the two byte for byte. Afterwards it checks that the
// main window moved on to the new image.
void MkfsWindowTest::makeWritesWhatMakeFileSystemWrites()
{
    QFETCH(int, formatRow);
    QFETCH(bool, untickWholeCapacity);
    QFETCH(bool, tickSkew);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, bootFiles);
    Run run;
    // The main window starts on an image that holds one file. Without it, the empty list checked
    // at the end would prove nothing, as the list could have been empty all along.
    run.frame->presenter().openStartImage({run.images + QStringLiteral("/old.img")});
    QCOMPARE(itemTexts(control<QListWidget>(run.frame.get(), "ListView1")), QStringList{"old.com"});

    const QString image = run.images + QStringLiteral("/new.img");
    run.takeChosenImage(image);
    auto* formats = control<QListWidget>(run.mkfs.get(), "ListBox1");
    // Checked before a row is selected, so that formatRow surely points at the intended
    // definition.
    QCOMPARE(itemTexts(formats), (QStringList{"beside-a", "beside-3"}));
    formats->setCurrentRow(formatRow);
    // The box starts ticked, so one click turns whole capacity off. CheckBox2 below starts
    // unticked, and a click turns the skew on.
    if (untickWholeCapacity)
        control<QCheckBox>(run.mkfs.get(), "CheckBox1")->click();
    if (tickSkew)
        control<QCheckBox>(run.mkfs.get(), "CheckBox2")->click();
    // Index 0 goes to Edit2 and index 3 to Edit5, since Edit1 holds the image path. The temporary
    // byte array behind constData() lives until the end of the full statement, long enough for the
    // lookup.
    for (int i = 0; i < 4; ++i)
        run.field(QStringLiteral("Edit%1").arg(i + 2).toLatin1().constData())
            ->setText(fields[i].isEmpty() ? QString() : run.host + QLatin1Char('/') + fields[i]);
    run.world.prompter.answers = {true};
    run.button("BitBtn1")->click();

    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [check] Make file with this setting. Ok?; message [Message Box] Completed!"));

    // A separate object, so the reference does not pass through the one the windows use. Only the
    // paths are copied, and only after the image was chosen, so both makes read the definitions
    // beside that image.
    ImageOperations reference;
    reference.paths = run.world.ops.paths;
    std::vector<std::string> boot;
    for (const QString& f : bootFiles)
        boot.push_back(QFile::encodeName(run.host + QLatin1Char('/') + f).toStdString());
    // Written to another folder so that it cannot touch new.img. That folder has no diskdefs,
    // which does not matter here because the definitions come from the copied paths.
    const QString expected = run.plain + QStringLiteral("/reference.img");
    QVERIFY(reference
                .makeFileSystem(QFile::encodeName(expected).toStdString(),
                    formats->item(formatRow)->text().toStdString(), boot,
                    MkfsOptions{!untickWholeCapacity, tickSkew})
                .ok());
    const QByteArray written = readFile(image);
    // Two empty byte arrays would compare equal, so the comparison below only counts once
    // something has been read.
    QVERIFY(!written.isEmpty());
    QVERIFY2(written == readFile(expected), "the window's image differs from makeFileSystem's");

    // The main window now shows the new, empty image.
    QCOMPARE(control<QLineEdit>(run.frame.get(), "Edit1")->text(), image);
    QCOMPARE(control<QListWidget>(run.frame.get(), "ListView1")->count(), 0);
    QVERIFY(run.mkfs->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text() == image);
}

// A boot file that cannot be opened must leave no image behind and must not reach the callback
// that switches the main window, which keeps both its path and its listing.
void MkfsWindowTest::failedMakeLeavesTheMainWindowAlone()
{
    Run run;
    run.frame->presenter().openStartImage({run.images + QStringLiteral("/old.img")});
    const QString image = run.images + QStringLiteral("/new.img");
    run.takeChosenImage(image);
    run.field("Edit2")->setText(run.host + QStringLiteral("/missing.bin"));
    run.world.prompter.answers = {true};
    run.button("BitBtn1")->click();

    // The order matters: the missing file is reported only after the question has been answered
    // with yes, and "Completed!" does not follow.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [check] Make file with this setting. Ok?; "
                       "message [Message Box] can not open boot files (No such file or directory)"));
    QVERIFY(!QFileInfo::exists(image));
    QCOMPARE(control<QLineEdit>(run.frame.get(), "Edit1")->text(), run.images + QStringLiteral("/old.img"));
    QCOMPARE(itemTexts(control<QListWidget>(run.frame.get(), "ListView1")), QStringList{"old.com"});
}

void MkfsWindowTest::droppedImageChoosesWhereDefinitionsAreRead_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("formats");
    QTest::newRow("definitions beside the image") << "images" << QStringList{"beside-a", "beside-3"};
    QTest::newRow("none beside: the start folder's") << "plain" << QStringList{"start-a", "start-b"};
}

void MkfsWindowTest::droppedImageChoosesWhereDefinitionsAreRead()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, formats);
    Run run;
    const QString image = run.start.path(folder + QStringLiteral("/new.img"));
    drop(run.field("Edit1"), {image});
    QCOMPARE(run.field("Edit1")->text(), image);
    QCOMPARE(itemTexts(control<QListWidget>(run.mkfs.get(), "ListBox1")), formats);
    // The first format of the list is selected without any click, so a Make straight after the
    // drop has a format to use.
    QCOMPARE(run.mkfs->presenter().newImageFormat(), formats.first().toStdString());
    // The path beside the image is recorded in both rows, even for the plain folder where no such
    // file exists. Falling back to the start folder changes the formats listed, not this path.
    QCOMPARE(run.world.imageDefinitions(), run.start.path(folder + QStringLiteral("/diskdefs")));

    // Two files at once choose nothing.
    drop(run.field("Edit1"), {run.plain + QStringLiteral("/a.img"), run.plain + QStringLiteral("/b.img")});
    QCOMPARE(run.field("Edit1")->text(), image);
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void MkfsWindowTest::dropsOnABootField_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("after");
    QTest::newRow("one file") << QStringList{"ipl.bin"} << "ipl.bin";
    QTest::newRow("two files change nothing") << QStringList{"ipl.bin", "ccp.bin"} << "before";
}

void MkfsWindowTest::dropsOnABootField()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, after);
    Run run;
    // A text that is already there tells a refused drop apart from one that clears the field. The
    // expected value is joined to the same folder, so "before" means unchanged.
    run.field("Edit3")->setText(run.host + QStringLiteral("/before"));
    QStringList paths;
    for (const QString& d : dropped)
        paths.append(run.host + QLatin1Char('/') + d);
    drop(run.field("Edit3"), paths);
    QCOMPARE(run.field("Edit3")->text(), run.host + QLatin1Char('/') + after);
    // The drop must land only in the field it was made on, so the image field and the other boot
    // fields stay empty.
    for (const char* other : {"Edit1", "Edit2", "Edit4", "Edit5"})
        QCOMPARE(run.field(other)->text(), QString());
}

void MkfsWindowTest::bootButtonsFillTheirOwnField()
{
    Run run;
    // Slot n belongs to Button n+1 and Edit n+1: slot 1 is Button2 with Edit2, slot 4 is Button5
    // with Edit5. Button1 is the image button.
    for (int slot = 1; slot <= 4; ++slot) {
        run.world.chooser.answers = {QStringLiteral("/boot/file%1").arg(slot)};
        run.button(QStringLiteral("Button%1").arg(slot + 1).toLatin1().constData())->click();
    }
    run.button("Button3")->click(); // cancelled: the field keeps its text
    for (int slot = 1; slot <= 4; ++slot)
        QCOMPARE(run.field(QStringLiteral("Edit%1").arg(slot + 1).toLatin1().constData())->text(),
            QStringLiteral("/boot/file%1").arg(slot));
    // Four choices and the cancelled one make five, so a cancelled request is recorded as well.
    QCOMPARE(run.world.chooser.asked.size(), 5);
    QVERIFY(run.world.chooser.asked.first().mayNotExist);
    QCOMPARE(run.world.chooser.asked.first().filters,
        (QStringList{"*.* (*)", "*.dsk (*.dsk)", "*.ddi (*.ddi)", "*.bin (*.bin)", "*.com (*.com)",
            "diskimage (diskimage)"}));
}

void MkfsWindowTest::missingDefinitionsEndTheProgram()
{
    Run run;
    // Removed only after the windows were built, as they need it at the start. The plain folder
    // has no definitions either, so choosing an image there finds none in both places.
    QFile::remove(run.start.path(QStringLiteral("diskdefs")));
    run.takeChosenImage(run.plain + QStringLiteral("/new.img"));
    QCOMPARE(
        describe(run.world.prompter.shown), QStringLiteral("message [Message Box] Diskdefs file not found."));
    // The exit code is only recorded in the list, which lets the test go on and check that there
    // was exactly one request, with code 1.
    QCOMPARE(run.world.quits, QList<int>{1});
}

void MkfsWindowTest::windowKeepsItsFieldsBetweenShowings()
{
    Run run;
    bool shownModal = false;
    // The click further down does not return while the modal window is open. The timer is
    // therefore set beforehand and fires inside that window's event loop, where it inspects, edits
    // and closes it.
    QTimer::singleShot(0, run.mkfs.get(), [&] {
        shownModal = run.mkfs->isVisible() && run.mkfs->isModal();
        run.field("Edit4")->setText(QStringLiteral("/boot/bdos.bin"));
        control<QCheckBox>(run.mkfs.get(), "CheckBox1")->click();
        run.button("BitBtn2")->click();
    });
    control<QPushButton>(run.frame.get(), "BitBtn4")->click();
    QVERIFY(shownModal);
    QVERIFY(!run.mkfs->isVisible());

    QString kept;
    // Starts as the opposite of what is expected, so the test fails if the second timer never
    // runs.
    bool ticked = true;
    QTimer::singleShot(0, run.mkfs.get(), [&] {
        kept = run.field("Edit4")->text();
        ticked = control<QCheckBox>(run.mkfs.get(), "CheckBox1")->isChecked();
        run.mkfs->close();
    });
    // The second showing goes through the menu action instead of the button; both must open the
    // same window with its fields kept.
    control<QAction>(run.frame.get(), "Mkfs1")->trigger();
    QCOMPARE(kept, QStringLiteral("/boot/bdos.bin"));
    QVERIFY(!ticked);
    // The presenter must agree with the box, since a kept tick mark would be no use if Make worked
    // from other options.
    QVERIFY(!run.mkfs->presenter().options().wholeCapacity);
}

void MkfsWindowTest::aboutOpensClosesAndOpensAgain()
{
    Run run;
    QStringList seen;
    // Set before the action is triggered, because the trigger blocks until the window closes. The
    // texts are collected here and compared later, once the window is gone.
    QTimer::singleShot(0, run.about.get(), [&] {
        seen << run.about->windowTitle() << control<QLabel>(run.about.get(), "Label1")->text()
             << control<QLabel>(run.about.get(), "Label3")->text();
        control<QPushButton>(run.about.get(), "BitBtn1")->click();
    });
    control<QAction>(run.frame.get(), "About1")->trigger();
    QCOMPARE(seen, (QStringList{"About", "Brindle GUI", "Ver 1.04e+orvik"}));
    QCOMPARE(run.about->result(), int(QDialog::Accepted));
    QVERIFY(!run.about->isVisible());

    // Shown again, and closed by its close box this time.
    bool shownAgain = false;
    QTimer::singleShot(0, run.about.get(), [&] {
        shownAgain = run.about->isVisible();
        run.about->close();
    });
    control<QAction>(run.frame.get(), "About1")->trigger();
    QVERIFY(shownAgain);
    QVERIFY(!run.about->isVisible());
    QVERIFY(run.frame->isVisible());
}

void MkfsWindowTest::aboutLinks()
{
    Run run;
    run.about->show();
    QTest::mouseClick(control<QLabel>(run.about.get(), "Label4"), Qt::LeftButton);
    QTest::mouseClick(control<QLabel>(run.about.get(), "Label5"), Qt::LeftButton);
    QCOMPARE(run.world.opener.opened.size(), 2);
    const QUrl docs = run.world.opener.opened[0];
    QVERIFY(docs.isLocalFile());
    // The fragment is the anchor form of the heading looked for in the next check: "Disk
    // definitions" in lower case with a hyphen. Renaming that heading means changing the link too.
    QCOMPARE(docs.fragment(), QStringLiteral("disk-definitions"));
    QVERIFY(readFile(docs.toLocalFile()).contains("## Disk definitions"));
    const QUrl licence = run.world.opener.opened[1];
    QVERIFY(licence.isLocalFile());
    QCOMPARE(QFileInfo(licence.toLocalFile()).fileName(), QStringLiteral("LICENSE"));
    QVERIFY(readFile(licence.toLocalFile()).contains("GNU GENERAL PUBLIC LICENSE"));
    // The credits name no person: only the project and its contributors.
    const QString credits = control<QLabel>(run.about.get(), "Label8")->text() + QLatin1Char(' ')
        + control<QLabel>(run.about.get(), "Label2")->text();
    QVERIFY2(credits.contains(QLatin1String("Brindle")), qPrintable(credits));
    QVERIFY2(credits.contains(QLatin1String("contributors")), qPrintable(credits));
}

void MkfsWindowTest::formatListBeforeAnImageIsChosen()
{
    // Even after the main window read the definitions beside its image, the new window
    // starts with those a new image would get without one.
    StartFolder start;
    writeFile(start.path(QStringLiteral("diskdefs")), diskdefs({"start-a", "start-b"}));
    World world;
    // As the main window, built first, sets it.
    world.ops.paths.startDiskdefsPath
        = QFile::encodeName(start.path(QStringLiteral("diskdefs"))).toStdString();
    // Both paths are set by hand before the window is built, so the list could come from either
    // file. Only the start folder's formats may appear.
    world.ops.paths.imageDiskdefsPath
        = QFile::encodeName(start.path(QStringLiteral("elsewhere/diskdefs"))).toStdString();
    writeFile(start.path(QStringLiteral("elsewhere/diskdefs")), diskdefs({"elsewhere"}));
    MkfsWindow mkfs(world.ops, world.services, {});
    QCOMPARE(itemTexts(control<QListWidget>(&mkfs, "ListBox1")), (QStringList{"start-a", "start-b"}));
    QCOMPARE(describe(world.prompter.shown), QString());
    QVERIFY(world.quits.isEmpty());

    // With no definitions at all the list stays empty, and nothing is said yet.
    StartFolder bare;
    World none;
    MkfsWindow empty(none.ops, none.services, {});
    QCOMPARE(control<QListWidget>(&empty, "ListBox1")->count(), 0);
    QCOMPARE(describe(none.prompter.shown), QString());
    QVERIFY(none.quits.isEmpty());
}

void MkfsWindowTest::noteSaysWhenTheImageWillBeReplaced()
{
    Run run;
    auto* note = control<QLabel>(run.mkfs.get(), "Label4");
    // isHidden() looks at the label's own state. The new-image window is not shown in this test,
    // so isVisible() would be false for the label whatever the note does.
    QVERIFY(note->isHidden());
    run.takeChosenImage(run.images + QStringLiteral("/old.img"));
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QStringLiteral("old.img exists and will be replaced"));
    run.takeChosenImage(run.images + QStringLiteral("/new.img"));
    QVERIFY(note->isHidden());
    // Once made, the next Make replaces it.
    run.world.prompter.answers = {true};
    run.button("BitBtn1")->click();
    // No image was chosen again: the note has to be refreshed by the Make itself, now that new.img
    // exists.
    QCOMPARE(note->text(), QStringLiteral("new.img exists and will be replaced"));
    QVERIFY(!note->isHidden());
}

void MkfsWindowTest::mainWindowTakesTheFormatTheImageWasMadeWith()
{
    Run run;
    const QString image = run.images + QStringLiteral("/new.img");
    run.takeChosenImage(image);
    auto* formats = control<QListWidget>(run.mkfs.get(), "ListBox1");
    // Row 1 is not the default, so a main window that simply took the first format would show
    // beside-a and fail the checks below.
    formats->setCurrentRow(1);
    run.world.prompter.answers = {true};
    run.button("BitBtn1")->click();
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("beside-3"));
    QCOMPARE(control<QListWidget>(run.frame.get(), "ListBox1")->currentRow(), 1);
    // Takes the piece after the last comma of the status text, so the check does not depend on
    // what stands before the format name.
    QCOMPARE(control<QLabel>(run.frame.get(), "StatusLabel1")->text().section(QStringLiteral(", "), -1),
        QStringLiteral("beside-3"));
    // The host side shows the new image when it is made in the folder it shows.
    run.frame->presenter().showHostFolder(run.images);
    run.takeChosenImage(run.images + QStringLiteral("/newer.img"));
    // The first yes was used up by the first Make, so the second one needs its own.
    run.world.prompter.answers = {true};
    run.button("BitBtn1")->click();
    QVERIFY(itemTexts(control<QListWidget>(run.frame.get(), "FileListBox1"))
                .contains(QStringLiteral("newer.img")));
}

void MkfsWindowTest::screenshot()
{
    Run run;
    run.takeChosenImage(run.images + QStringLiteral("/new.img"));
    run.field("Edit2")->setText(run.host + QStringLiteral("/ipl.bin"));
    run.field("Edit3")->setText(run.host + QStringLiteral("/ccp.bin"));
    // show() returns at once, unlike the modal opening from the main window, so both windows can
    // be up together and be grabbed without timers.
    run.mkfs->show();
    run.about->show();
    const QString dir = QStringLiteral(BRINDLE_SCREENSHOT_DIR);
    // Saving a picture does not create missing folders, so the folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(dir);
    QVERIFY(run.mkfs->grab().save(dir + QStringLiteral("/mkfswindow.png")));
    QVERIFY(run.about->grab().save(dir + QStringLiteral("/aboutwindow.png")));
}

// Creates the application object that widgets need before any test runs. The moc include after it
// is required because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(MkfsWindowTest)
#include "tst_mkfswindow.moc"
