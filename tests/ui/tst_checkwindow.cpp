// The check window, offscreen: "Check image..." in the File menu shows the checker's
// findings for the main window's image, Repair asks first, repairs with a backup beside
// the image and shows the image clean afterwards.
#include "UiHarness.h"

#include "CheckWindow.h"
#include "MainWindow.h"

#include "operations/image_check.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace brindle;
using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// An image in the start folder whose OLD.COM has a record count of 200.
struct Run {
    // Members are destroyed in reverse order, so the window goes before the scratch folder and the
    // world it was given, and the start folder with the image goes last.
    StartFolder start;
    World world;
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<MainWindow> frame;
    QString image;

    Run()
    {
        writeFile(start.path(QStringLiteral("diskdefs")), diskdefs({"test-a"}));
        image = start.path(QStringLiteral("bad.img"));
        if (auto failed = makeImage(start.path(QStringLiteral("diskdefs")), image, QStringLiteral("test-a"),
                {{QStringLiteral("old.com"), QByteArray(300, 'o')}}))
            qFatal("sample image: %s", qPrintable(*failed));
        QByteArray bytes = readFile(image);
        // A directory entry pads the name to eight characters and the type to three, so old.com
        // has to be searched for in this form. The file's own bytes are all a small o and can not
        // match.
        const qsizetype name = bytes.indexOf("OLD     COM");
        // This catches a name that was not found (-1) and also position 0, where no byte would be
        // left for the start of the entry.
        if (name < 1)
            qFatal("no OLD.COM entry");
        // The entry starts one byte before the name, with the user number, and its byte 15 is the
        // record count. The 300 bytes of old.com take 3 records of 128, so a 3 becomes 200.
        bytes[name - 1 + 15] = char(200);
        writeFile(image, bytes);

        scratch = std::make_unique<ScratchFolder>(start.path(QStringLiteral("Brindle_tmp")));
        frame = std::make_unique<MainWindow>(world.ops, world.services, *scratch);
        frame->presenter().setImagePath(image);
        frame->presenter().chooseFormat(0);
    }

    // GONE.COM put into the image and deleted again; the operations used are handed back.
    ImageOperations eraseAFile()
    {
        ImageOperations ops;
        ops.paths.imageDiskdefsPath = start.path(QStringLiteral("diskdefs")).toStdString();
        ops.paths.shippedDiskdefsPath.clear();
        writeFile(start.path(QStringLiteral("host.bin")), QByteArray(1000, 'g'));
        // The delete runs only after the put succeeded. CP/M deletes by marking the entry and
        // leaves name and block numbers in it, which is what makes the file recoverable later.
        if (!ops.putFile(image.toStdString(), "test-a", start.path(QStringLiteral("host.bin")).toStdString(),
                "GONE.COM")
            || !ops.deleteFile(image.toStdString(), "test-a", "GONE.COM"))
            qFatal("can not erase a file");
        return ops;
    }
};

// The number is 0 because old.com is the one file made in a new image and so takes the first
// directory entry.
const QString kFinding = QStringLiteral("entry 0: record count 200 above 128");

} // namespace

class CheckWindowTest : public QObject {
    Q_OBJECT
private slots:
    void fileMenuHasCheckAfterNew();
    void showsTheFindingsOfTheMainWindowsImage();
    void repairAsksThenRepairsWithABackup();
    void noRepairWhenTheAnswerIsNo();
    void deletedFilesGreyedAndRestored();
    void screenshot();
};

void CheckWindowTest::fileMenuHasCheckAfterNew()
{
    Run run;
    QStringList names;
    for (QAction* action : control<QMenu>(run.frame.get(), "File1")->actions())
        names << action->objectName();
    QCOMPARE(names, (QStringList{"Open1", "Mkfs1", "Check1", "N1", "Exit1"}));
    QCOMPARE(control<QAction>(run.frame.get(), "Check1")->text(), QStringLiteral("&Check image..."));
}

void CheckWindowTest::showsTheFindingsOfTheMainWindowsImage()
{
    Run run;
    QStringList listed;
    QString summary, title;
    bool repairEnabled = false;
    // Triggering Check1 does not return while the modal check window is open. The timer is
    // therefore set first and fires inside that window's event loop; it copies what the controls
    // show into the locals, which are compared once the window is gone.
    QTimer::singleShot(0, run.frame.get(), [&] {
        auto* check = qobject_cast<CheckWindow*>(QApplication::activeModalWidget());
        QVERIFY(check != nullptr);
        title = check->windowTitle();
        listed = itemTexts(control<QListWidget>(check, "FindingList"));
        summary = control<QLabel>(check, "SummaryLabel")->text();
        repairEnabled = control<QPushButton>(check, "RepairButton")->isEnabled();
        // Closing ends the modal loop, so that the trigger below returns.
        control<QPushButton>(check, "CloseButton")->click();
    });
    control<QAction>(run.frame.get(), "Check1")->trigger();
    QCOMPARE(title, QStringLiteral("Check image"));
    QCOMPARE(listed, QStringList{kFinding});
    QCOMPARE(summary, QStringLiteral("1 problems found"));
    QVERIFY(repairEnabled);
    QVERIFY(run.world.prompter.shown.isEmpty());
}

void CheckWindowTest::repairAsksThenRepairsWithABackup()
{
    Run run;
    // Built directly and not through the menu, the window is not modal here, and the test can go
    // on working its controls.
    CheckWindow check(run.world.ops, run.world.services, run.frame.get());
    check.presenter().check(run.image, "test-a");
    run.world.prompter.answers = {true};
    control<QPushButton>(&check, "RepairButton")->click();
    QCOMPARE(run.world.prompter.shown.size(), 2);
    QCOMPARE(run.world.prompter.shown[0],
        (Shown{QStringLiteral("ask"), QStringLiteral("Check image"),
            QStringLiteral("Repair %1? The directory is saved to a backup file beside the image first.")
                .arg(run.image)}));
    // The end of the backup's name varies, so it is found by its fixed beginning and then used to
    // build the expected message.
    const QStringList backups
        = QDir(run.start.path()).entryList({QStringLiteral("bad.img.dir-backup-*")}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(run.world.prompter.shown[1].text,
        QStringLiteral(
            "entry 0: record count 200 of 00old.com clamped to 128\nThe directory was saved to %1.")
            .arg(run.start.path(backups[0])));
    QCOMPARE(itemTexts(control<QListWidget>(&check, "FindingList")), QStringList{});
    QCOMPARE(control<QLabel>(&check, "SummaryLabel")->text(), QStringLiteral("No problems found."));
    QVERIFY(!control<QPushButton>(&check, "RepairButton")->isEnabled());
    // The window's empty list is not enough: the image file is checked again from disk, apart from
    // the window.
    auto found = checkImageFile(run.world.ops, run.image.toStdString(), "test-a");
    QVERIFY(found.ok());
    QVERIFY(found->empty());
}

void CheckWindowTest::noRepairWhenTheAnswerIsNo()
{
    Run run;
    // Taken after Run has damaged the entry, so equal bytes later mean that the damage is still
    // there and nothing else was written.
    const QByteArray before = readFile(run.image);
    CheckWindow check(run.world.ops, run.world.services, run.frame.get());
    check.presenter().check(run.image, "test-a");
    run.world.prompter.answers = {false};
    control<QPushButton>(&check, "RepairButton")->click();
    QCOMPARE(run.world.prompter.shown.size(), 1);
    QCOMPARE(readFile(run.image), before);
    QCOMPARE(itemTexts(control<QListWidget>(&check, "FindingList")), QStringList{kFinding});
    QVERIFY(
        QDir(run.start.path()).entryList({QStringLiteral("bad.img.dir-backup-*")}, QDir::Files).isEmpty());
}

void CheckWindowTest::deletedFilesGreyedAndRestored()
{
    Run run;
    ImageOperations ops = run.eraseAFile();

    CheckWindow check(run.world.ops, run.world.services, run.frame.get());
    check.presenter().check(run.image, "test-a");
    auto* deleted = control<QListWidget>(&check, "DeletedList");
    QCOMPARE(itemTexts(deleted), QStringList{QStringLiteral("gone.com  (recoverable)")});
    // The grey is compared with the palette's disabled text colour, so the test does not depend on
    // the style's actual colours.
    QCOMPARE(
        deleted->item(0)->foreground().color(), check.palette().color(QPalette::Disabled, QPalette::Text));

    deleted->setCurrentRow(0);
    run.world.prompter.answers = {true};
    control<QAction>(&check, "Restore1")->trigger();
    // The whole list is compared, so a restore that succeeds shows the question and no message
    // after it.
    QCOMPARE(run.world.prompter.shown,
        (QList<Shown>{{QStringLiteral("ask"), QStringLiteral("Check image"),
            QStringLiteral("Restore gone.com into user 0?")}}));
    QCOMPARE(itemTexts(deleted), QStringList{});
    // The pattern means all files of user 0. Names come back with the user number as two digits in
    // front, so gone.com is looked for as 00gone.com.
    auto names = ops.listImageFiles(run.image.toStdString(), "test-a", "0:*");
    QVERIFY(names.ok());
    QVERIFY(std::find(names->begin(), names->end(), "00gone.com") != names->end());
}

void CheckWindowTest::screenshot()
{
    Run run;
    // With one bad entry and one deleted file, both lists of the window have something to show in
    // the picture.
    run.eraseAFile();
    CheckWindow check(run.world.ops, run.world.services, run.frame.get());
    check.presenter().check(run.image, "test-a");
    check.show();
    const QString dir = QStringLiteral(BRINDLE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(check.grab().save(dir + QStringLiteral("/checkwindow.png")));
}

// The test class is defined in this source file, so its generated meta-object code has to be
// included at the end.
QTEST_MAIN(CheckWindowTest)
#include "tst_checkwindow.moc"
