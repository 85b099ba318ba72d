// The main window beyond its first controls, offscreen: files of every user area, the
// details view and the status bar, the disk map, the viewer, work on many files with its
// progress and Cancel, and the keyboard.
#include "UiHarness.h"

#include "DetailsView.h"
#include "DiskMapWindow.h"
#include "MainWindow.h"
#include "QtInteraction.h"
#include "ViewerWindow.h"

#include "operations/user_files.h"

#include "brindle/cpmfs.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest>

using namespace brindle;
using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// CP/M measures files in records of 128 bytes. Test contents are whole records, so what is read
// back equals what was written, with no padding to allow for. record('s', 9) gives 1152 bytes.
QByteArray record(char c, int records = 1)
{
    return QByteArray(128 * records, c);
}

// Exactly one record: 15 bytes of text that end in ^Z, then 113 bytes of filler. The length 15 is
// given explicitly and must follow a change to the text. The filler lets the viewer test tell
// where text mode stops, while hex mode still shows it.
const QByteArray readmeText = QByteArray("Hello\r\nWorld\r\n\x1a", 15) + QByteArray(113, 'z');

// Answers the progress as a person would who presses Cancel before step cancelAt.
class ScriptedProgress final : public Progress {
public:
    void begin(const QString& caption, int steps) override
    {
        log.append(QStringLiteral("begin %1 %2").arg(caption).arg(steps));
    }
    // Called before the file at index done is worked on. Returning false asks the caller to stop
    // there, so that file must stay untouched. The log then holds a cancel line in place of the
    // step line.
    bool step(int done, const QString& current) override
    {
        if (done == cancelAt) {
            log.append(QStringLiteral("cancel %1").arg(current));
            return false;
        }
        log.append(QStringLiteral("step %1 %2").arg(done).arg(current));
        return true;
    }
    void end() override { log.append(QStringLiteral("end")); }

    // Steps count from 0, so -1 matches none of them and the work runs to its end.
    int cancelAt = -1;
    QStringList log;
};

// One program run on an image with files in user areas 0, 3 and 15: clean.sub is in two
// of them with different contents.
struct Run {
    // The order of the members matters: they are destroyed from the last to the first. The window
    // is given references to world and scratch and the addresses of drag and progress, so it is
    // declared after all of them and goes before them. The start folder, which holds the files,
    // goes last.
    StartFolder start;
    World world;
    RecordingDrag drag;
    ScriptedProgress progress;
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<MainWindow> frame;
    QString images;
    QString host;

    Run()
    {
        // The start folder and the image's folder get definitions with different names. The status
        // bar later shows beside-a, which proves that the definitions next to the image were used.
        writeFile(start.path(QStringLiteral("diskdefs")), diskdefs({"start-a"}));
        images = start.makeFolder(QStringLiteral("images"));
        host = start.makeFolder(QStringLiteral("host"));
        writeFile(images + QStringLiteral("/diskdefs"), diskdefs({"beside-a", "beside-b"}));
        // makeImage returns an error text, or nothing when it succeeds. These three files land in
        // user area 0. The order of writing fixes the block numbers the disk map test expects:
        // alpha.com in block 2, clean.sub in 3, readme.txt in 4.
        if (auto failed = makeImage(images + QStringLiteral("/diskdefs"), image(), QStringLiteral("beside-a"),
                {{QStringLiteral("alpha.com"), record('a')}, {QStringLiteral("clean.sub"), record('0', 2)},
                    {QStringLiteral("readme.txt"), readmeText}}))
            qFatal("sample image: %s", qPrintable(*failed));
        // Added after the image exists, so they take the next blocks: 3:clean.sub block 5,
        // 3:stat.com blocks 6 and 7, since 9 × 128 = 1152 bytes exceed one block of 1024, and
        // 15:zed.txt block 8. Changing a size or the order here moves the numbers in the status
        // bar and disk map tests.
        putInArea(3, QStringLiteral("clean.sub"), record('3'));
        putInArea(3, QStringLiteral("stat.com"), record('s', 9));
        putInArea(15, QStringLiteral("zed.txt"), record('z'));
        scratch = std::make_unique<ScratchFolder>(start.path(QStringLiteral("Brindle_tmp")));
        frame = std::make_unique<MainWindow>(world.ops, world.services, *scratch);
        frame->setDragRunner(&drag);
        frame->setProgress(&progress);
        // The host folder is still empty here. A test that adds files and needs them listed at
        // once calls this again.
        frame->presenter().showHostFolder(host);
        // Shown at once because several tests ask isVisible() of child widgets, which is false
        // while the window itself is hidden.
        frame->show();
    }

    QString image() const { return images + QStringLiteral("/users.img"); }
    static std::string bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

    // Separate operations for looking at the image behind the window's back. The paths are reset
    // and then only the diskdefs beside the image is set, so results don't depend on what the
    // window has open or chosen.
    ImageOperations besideOps() const
    {
        ImageOperations ops;
        ops.paths = {};
        ops.paths.imageDiskdefsPath = bytes(images + QStringLiteral("/diskdefs"));
        return ops;
    }
    // Goes through a staging file on the host, because putUserFile copies from a path. The user
    // number becomes part of the name on the image: area 3 and clean.sub are listed as
    // 03clean.sub.
    void putInArea(int user, const QString& name, const QByteArray& content) const
    {
        const QString file = start.makeFolder(QStringLiteral("staging")) + QLatin1Char('/') + name;
        writeFile(file, content);
        // A failed put ends the whole program: the expectations of the tests rest on this exact
        // image.
        if (!putUserFile(besideOps(), bytes(image()), "beside-a", bytes(file),
                userPrefixedName(user, name.toStdString())))
            qFatal("put %s", qPrintable(name));
    }
    // Takes the name as the raw listing has it, with two digits for the user area, such as
    // 03new.txt, not the caption 3:new.txt that the window shows.
    QByteArray cpmFile(const std::string& listed) const
    {
        auto read = readUserFile(besideOps(), bytes(image()), "beside-a", listed);
        if (!read)
            return "(not there)";
        // The constructor with a length copies the bytes, which is needed because read ends with
        // this function. It also keeps zero bytes in the contents.
        return QByteArray(reinterpret_cast<const char*>(read->data()), static_cast<qsizetype>(read->size()));
    }
    // The raw names, with their two-digit user prefix and the entry "..", to compare the disk
    // itself with what the window claims.
    std::vector<std::string> listed() const
    {
        return *besideOps().listImageFiles(bytes(image()), "beside-a", "*");
    }

    template <typename T> T* find(const char* name) const { return control<T>(frame.get(), name); }
    QListWidget* files() const { return find<QListWidget>("ListView1"); }
    QTreeWidget* details() const { return find<QTreeWidget>("DetailsView1"); }
    QAction* action(const char* name) const { return find<QAction>(name); }
    QString status() const { return find<QLabel>("StatusLabel1")->text(); }

    // Not part of the constructor, so that a test can first alter the image file or look at the
    // window with nothing open.
    void open() { frame->presenter().openStartImage({image()}); }
    // Works on the plain list, not on the details view, and replaces the earlier selection.
    // Captions must match whole: "clean.sub" does not select "3:clean.sub". A caption that isn't
    // listed is passed over silently.
    void select(const QStringList& texts) const
    {
        files()->clearSelection();
        for (int row = 0; row < files()->count(); ++row)
            if (texts.contains(files()->item(row)->text()))
                files()->item(row)->setSelected(true);
    }
    // One string per row in the order shown, visible columns only. Rows of files without
    // attributes end in a bar because the empty attributes cell is joined too:
    // alpha.com|0|128|1|1| has six cells.
    QStringList detailRows() const
    {
        QStringList rows;
        for (int i = 0; i < details()->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < details()->columnCount(); ++c)
                if (!details()->isColumnHidden(c))
                    cells.append(details()->topLevelItem(i)->text(c));
            rows.append(cells.join(QLatin1Char('|')));
        }
        return rows;
    }
};

// Replaces one byte of a directory name in the image file, as a damaged or hostile disk has it.
void patchName(const QString& image, const QByteArray& stored, int at, char byte)
{
    // The name is sought in its stored form, eight characters and three, padded with spaces and
    // without the dot. Only the first match is changed, and the file keeps its length, so
    // everything else on the disk stays where it was.
    QByteArray bytes = readFile(image);
    const qsizetype where = bytes.indexOf(stored);
    if (where < 0)
        qFatal("no entry %s", stored.constData());
    bytes[where + at] = byte;
    writeFile(image, bytes);
}

void saveScreenshot(QWidget* window, const QString& name)
{
    const QString dir = QStringLiteral(BRINDLE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // grab() paints the widget into a picture without needing a real screen, which is what makes
    // this work offscreen.
    const QPixmap picture = window->grab();
    // A failed QVERIFY here marks the test as failed but returns from this helper only; the
    // calling test goes on.
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(dir + QLatin1Char('/') + name));
}

// Sorted by name first and by user area second: the prefix takes no part, or 15:zed.txt would not
// be last. The positions serve as file indexes in the selection tests: 3:clean.sub is 2,
// 3:stat.com is 4, 15:zed.txt is 5.
const QStringList allCaptions{QStringLiteral("alpha.com"), QStringLiteral("clean.sub"),
    QStringLiteral("3:clean.sub"), QStringLiteral("readme.txt"), QStringLiteral("3:stat.com"),
    QStringLiteral("15:zed.txt")};

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which is then called once per row. Tests that need the window build a
// Run of their own, so nothing carries over from one to the next.
class BrowsingTest : public QObject {
    Q_OBJECT

private slots:
    void everyUserAreaIsListedWithItsPrefix();
    void userAreaSelectorFilters_data();
    void userAreaSelectorFilters();
    void getDeleteAndDragReachEveryArea();
    void putGoesToTheSelectedArea();
    void controlCharactersInNamesAreShownEscaped();
    void detailsViewShowsColumnsAndSorts();
    void detailsViewActsOnItsOwnSelection();
    void statusBarCountsWhatIsShown();
    void diskMapNamesBlocksAndFollowsChanges();
    void diskMapClickSelectsTheFile();
    void viewerShowsTextAndHex();
    void viewerTextRules_data();
    void viewerTextRules();
    void viewerOfTheLargestFileMakesLinesOnDemand();
    void cancelStopsBetweenFilesAndKeepsTheFinishedOnes_data();
    void cancelStopsBetweenFilesAndKeepsTheFinishedOnes();
    void progressDialogCancelsAndGoes();
    void enterOnTheListGets();
    void everyActionHasAShortcut_data();
    void everyActionHasAShortcut();
    void tabReachesTheNewControls();
    void hostSideFollowsTheFolder();
    void detectFormatChoosesTheFormatOrSaysWhyNot();
    void screenshots();
};

void BrowsingTest::everyUserAreaIsListedWithItsPrefix()
{
    Run run;
    run.open();
    QCOMPARE(describe(run.world.prompter.shown), QString());
    // No row for the pseudo-entry "..", which the raw listing holds.
    QVERIFY(std::find(run.listed().begin(), run.listed().end(), "..") != run.listed().end());
    // The raw listing keeps "..", so its absence from the window is a filter at work and not a
    // property of the image.
    QCOMPARE(itemTexts(run.files()), allCaptions);
    QCOMPARE(itemTexts(run.find<QComboBox>("UserComboBox1")),
        (QStringList{
            "All", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}));
}

void BrowsingTest::userAreaSelectorFilters_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("all") << "All" << allCaptions;
    QTest::newRow("0") << "0" << QStringList{"alpha.com", "clean.sub", "readme.txt"};
    QTest::newRow("3") << "3" << QStringList{"3:clean.sub", "3:stat.com"};
    QTest::newRow("15") << "15" << QStringList{"15:zed.txt"};
    // An area without files is a valid choice that gives an empty list.
    QTest::newRow("empty area") << "7" << QStringList{};
}

void BrowsingTest::userAreaSelectorFilters()
{
    QFETCH(QString, area);
    QFETCH(QStringList, captions);
    Run run;
    run.open();
    auto* areas = run.find<QComboBox>("UserComboBox1");
    // Looked up by text because the index is off by one: "All" stands first, so area 3 is at index
    // 4.
    areas->setCurrentIndex(areas->findText(area));
    QCOMPARE(itemTexts(run.files()), captions);
    // The presenter reports "All" as -1, since 0 is a real user area.
    QCOMPARE(run.frame->presenter().userArea(), area == QStringLiteral("All") ? -1 : area.toInt());
}

void BrowsingTest::getDeleteAndDragReachEveryArea()
{
    Run run;
    run.open();
    run.select({"3:clean.sub"});
    run.find<QAction>("imgGet1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown), QString());
    // The contents tell the two files named clean.sub apart: '3' comes from area 3, '0' would be
    // the one in area 0. The host file is named without the user prefix.
    QCOMPARE(readFile(run.host + QStringLiteral("/clean.sub")), record('3'));

    run.select({"15:zed.txt"});
    run.drag.whileDragging = [](const QStringList&) {};
    run.frame->presenter().dragOut();
    QCOMPARE(run.drag.drags.size(), 1);
    // Read after dragOut() has returned, so the copy handed to the drag must outlive the drag
    // itself.
    QCOMPARE(readFile(run.drag.drags.first().first()), record('z'));

    // The answer is queued before the action, because Delete asks during trigger().
    run.world.prompter.answers = {true};
    run.select({"clean.sub", "15:zed.txt"});
    run.find<QAction>("Delete1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [Delete] Delete 2 files from users.img?\n\nclean.sub\n15:zed.txt"));
    // Deleting clean.sub of area 0 must leave 03clean.sub in place; a delete by bare name would
    // hit the wrong file or both.
    QCOMPARE(run.listed(),
        (std::vector<std::string>{"..", "00alpha.com", "00readme.txt", "03clean.sub", "03stat.com"}));
    QCOMPARE(itemTexts(run.files()), (QStringList{"alpha.com", "3:clean.sub", "readme.txt", "3:stat.com"}));
}

void BrowsingTest::putGoesToTheSelectedArea()
{
    Run run;
    run.open();
    // Three files for three ways in: the Put action, a drop on the list and a drop on the details
    // view. Each has its own letter, so a mix-up shows in the contents.
    writeFile(run.host + QStringLiteral("/new.txt"), record('n'));
    writeFile(run.host + QStringLiteral("/dropped.txt"), record('d'));
    writeFile(run.host + QStringLiteral("/third.txt"), record('t'));
    // Lists the folder again, so that new.txt can be found and selected below without waiting.
    run.frame->presenter().showHostFolder(run.host);
    auto* areas = run.find<QComboBox>("UserComboBox1");
    areas->setCurrentIndex(areas->findText(QStringLiteral("3")));
    auto* hostFiles = run.find<QListWidget>("FileListBox1");
    hostFiles->findItems(QStringLiteral("new.txt"), Qt::MatchExactly).first()->setSelected(true);
    run.find<QAction>("imgPut1")->trigger();
    // Qt delivers drops on an item view to its viewport, so that is the target here and not the
    // view itself.
    drop(run.files()->viewport(), {run.host + QStringLiteral("/dropped.txt")});
    run.action("Details1")->trigger();
    drop(run.details()->viewport(), {run.host + QStringLiteral("/third.txt")});
    QCOMPARE(describe(run.world.prompter.shown), QString());
    QCOMPARE(run.cpmFile("03new.txt"), record('n'));
    QCOMPARE(run.cpmFile("03dropped.txt"), record('d'));
    // The filter still stands at area 3, so the files of areas 0 and 15 are missing. 3:stat.com
    // shows how the columns relate: 1152 bytes are 9 records and need 2 blocks of 1 kB.
    QCOMPARE(run.detailRows(),
        (QStringList{"3:clean.sub|3|128|1|1|", "3:dropped.txt|3|128|1|1|", "3:new.txt|3|128|1|1|",
            "3:stat.com|3|1152|9|2|", "3:third.txt|3|128|1|1|"}));
}

void BrowsingTest::controlCharactersInNamesAreShownEscaped()
{
    Run run;
    // Offset 1 is the L of ALPHA, which becomes a line feed; in the next line the Z of ZED becomes
    // an escape. Both changes come before open(), so the window reads the altered names.
    patchName(run.image(), "ALPHA   COM", 1, '\n');
    patchName(run.image(), "ZED     TXT", 0, '\x1b');
    run.open();
    // Sorted by the names as stored: the escape comes before the letters.
    QCOMPARE(itemTexts(run.files()).mid(0, 3), (QStringList{"15:\\x1bed.txt", "a\\x0apha.com", "clean.sub"}));
    // The details view must escape names as the list does. Row 1 is the former alpha.com, since
    // the one that starts with the escape sorts to row 0.
    run.action("Details1")->trigger();
    QVERIFY2(run.detailRows().at(1).startsWith(QStringLiteral("a\\x0apha.com|0|")),
        qPrintable(run.detailRows().at(1)));
    run.action("DiskMap1")->trigger();
    DiskMapView* map = run.frame->diskMapWindow()->view();
    // The data of the former alpha.com is still in block 2, as only its name was changed. Cells
    // count the boot blocks first, so block 2 is found at bootBlocks + 2.
    QCOMPARE(map->describeCell(map->map().bootBlocks + 2), QStringLiteral("block 2: a\\x0apha.com"));
}

void BrowsingTest::detailsViewShowsColumnsAndSorts()
{
    Run run;
    run.open();
    QVERIFY(run.files()->isVisible());
    QVERIFY(!run.details()->isVisible());
    run.action("Details1")->trigger();
    QVERIFY(run.action("Details1")->isChecked());
    QVERIFY(!run.files()->isVisible());
    QVERIFY(run.details()->isVisible());
    QCOMPARE(DetailsFileView::headers(),
        (QStringList{
            "Name", "User", "Size", "Records", "kB", "Attributes", "Modified", "Created", "Accessed"}));
    // A CP/M 2.2 disk keeps no dates: their columns stay hidden.
    for (int c = 6; c < 9; ++c)
        QVERIFY(run.details()->isColumnHidden(c));
    const QStringList byName{"alpha.com|0|128|1|1|", "clean.sub|0|256|2|1|", "3:clean.sub|3|128|1|1|",
        "readme.txt|0|128|1|1|", "3:stat.com|3|1152|9|2|", "15:zed.txt|15|128|1|1|"};
    QCOMPARE(run.detailRows(), byName);

    // A click on Size sorts by the number, a second one turns the order round.
    clickHeader(run.details(), 2);
    // This tells a sort by number from one by text: as text, "1152" comes before "128" and
    // 3:stat.com would stand first.
    QCOMPARE(run.detailRows().last(), QStringLiteral("3:stat.com|3|1152|9|2|"));
    QCOMPARE(run.detailRows().at(4), QStringLiteral("clean.sub|0|256|2|1|"));
    clickHeader(run.details(), 2);
    QCOMPARE(run.detailRows().first(), QStringLiteral("3:stat.com|3|1152|9|2|"));
    clickHeader(run.details(), 1);
    // The user column needs numbers as well: as text, "15" would come before "3".
    QCOMPARE(run.detailRows().last(), QStringLiteral("15:zed.txt|15|128|1|1|"));

    run.action("Details1")->trigger();
    QVERIFY(run.files()->isVisible());
    // Sorting the details view leaves the plain list in its own order.
    QCOMPARE(itemTexts(run.files()), allCaptions);

    QCOMPARE(DetailsFileView::attributeText(AttrReadOnly | AttrSystem | AttrArchive | AttrF1 | AttrF4),
        QStringLiteral("R/O SYS ARC F1 F4"));
    QCOMPARE(DetailsFileView::attributeText(0), QString());
    // The password bits are shown as one word, not as a list.
    QCOMPARE(
        DetailsFileView::attributeText(AttrReadOnly | AttrPasswordWrite), QStringLiteral("R/O Prot=Write"));
    // With both bits set only the read protection is named, so Read takes precedence over Delete.
    QCOMPARE(
        DetailsFileView::attributeText(AttrPasswordRead | AttrPasswordDelete), QStringLiteral("Prot=Read"));
}

void BrowsingTest::detailsViewActsOnItsOwnSelection()
{
    Run run;
    run.open();
    run.select({"3:stat.com"});
    run.action("Details1")->trigger();
    // The selection goes with the switch.
    QCOMPARE(run.frame->selectedImageFiles(), std::vector<int>{4});
    // Sorting makes rows and file indexes differ. Row 5 now holds 3:stat.com, whose index is 4,
    // while index 5 is 15:zed.txt; an action that took the row for the index would get the wrong
    // file.
    clickHeader(run.details(), 2);
    run.details()->clearSelection();
    run.details()->topLevelItem(0)->setSelected(true); // the smallest: alpha.com, first by list order
    run.details()->topLevelItem(5)->setSelected(true); // the largest: stat.com in user 3
    run.find<QAction>("imgGet1")->trigger();
    QCOMPARE(readFile(run.host + QStringLiteral("/alpha.com")), record('a'));
    QCOMPARE(readFile(run.host + QStringLiteral("/stat.com")), record('s', 9));
    // The exact folder contents show that nothing beyond the selection was copied.
    QCOMPARE(QDir(run.host).entryList(QDir::Files), (QStringList{"alpha.com", "stat.com"}));
}

void BrowsingTest::statusBarCountsWhatIsShown()
{
    Run run;
    QCOMPARE(run.status(), QString());
    run.open();
    // 243 blocks of 1 kB, 2 of them the directory's; the files fill 7.
    QCOMPARE(run.status(),
        QStringLiteral("6 files shown, 7 kB used, 234 kB free, 58 directory entries free, beside-a"));
    auto* areas = run.find<QComboBox>("UserComboBox1");
    areas->setCurrentIndex(areas->findText(QStringLiteral("15")));
    // The filter changes the count of files shown, while the space and entry figures stay those of
    // the whole disk.
    QCOMPARE(run.status(),
        QStringLiteral(
            "1 file shown (5 in other user areas), 7 kB used, 234 kB free, 58 directory entries free, "
            "beside-a"));
    run.world.prompter.answers = {true};
    run.files()->item(0)->setSelected(true);
    run.find<QAction>("Delete1")->trigger();
    // 15:zed.txt held one block and one directory entry, so used falls from 7 to 6 kB and free
    // entries rise from 58 to 59.
    QCOMPARE(run.status(),
        QStringLiteral("0 files shown (5 in other user areas), 6 kB used, 235 kB free, 59 directory entries "
                       "free, beside-a"));
}

void BrowsingTest::diskMapNamesBlocksAndFollowsChanges()
{
    Run run;
    run.open();
    // The window is made when it is first asked for, so before that the pointer is null.
    QVERIFY(run.frame->diskMapWindow() == nullptr);
    run.action("DiskMap1")->trigger();
    DiskMapWindow* window = run.frame->diskMapWindow();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->objectName(), QStringLiteral("DiskMapForm"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Disk map"));
    DiskMapView* map = control<DiskMapView>(window, "DiskMapView1");
    // Two boot tracks of 26 × 128 bytes are 6.5 blocks, drawn as 7.
    QCOMPARE(map->cellCount(), 7 + 243);
    const QStringList expected{"boot tracks", "block 0: directory", "block 1: directory",
        "block 2: alpha.com", "block 3: clean.sub", "block 4: readme.txt", "block 5: 3:clean.sub",
        "block 6: 3:stat.com", "block 7: 3:stat.com", "block 8: 15:zed.txt", "block 9: free"};
    // Cell 6 is the last of the 7 boot cells. Cells 7 to 16 are then blocks 0 to 9, hence the 7 +
    // block in the checks below.
    QStringList seen{map->describeCell(6)};
    for (int cell = 7; cell < 17; ++cell)
        seen.append(map->describeCell(cell));
    QCOMPARE(seen, expected);
    QCOMPARE(control<QLabel>(window, "Label2")->text(),
        QStringLiteral("243 blocks of 1024 bytes, 234 free; grey: boot tracks, dark blue: directory, "
                       "white: free"));
    // The file under the mouse is named.
    QTest::mouseMove(map, map->cellRect(7 + 6).center());
    QTRY_COMPARE(control<QLabel>(window, "Label1")->text(), QStringLiteral("block 6: 3:stat.com"));
    // Files next to each other in the list must be told apart by colour, and free blocks from the
    // directory.
    QVERIFY(DiskMapView::colourOf(0) != DiskMapView::colourOf(1));
    QVERIFY(DiskMapView::colourOf(DiskMap::kFree) != DiskMapView::colourOf(DiskMap::kDirectory));

    // A delete redraws it: the blocks are free again.
    run.world.prompter.answers = {true};
    run.select({"3:stat.com"});
    run.find<QAction>("Delete1")->trigger();
    QCOMPARE(map->describeCell(7 + 6), QStringLiteral("block 6: free"));
    // A delete doesn't move other files: 15:zed.txt stays in block 8 behind the gap.
    QCOMPARE(map->describeCell(7 + 8), QStringLiteral("block 8: 15:zed.txt"));

    // Closed, it is no longer drawn; opened again, it shows the image as it is.
    window->close();
    // The pointer becomes null once events have run, so the test waits for it. From here window
    // and map must not be used; the reopened window is fetched anew.
    QTRY_VERIFY(run.frame->diskMapWindow() == nullptr);
    run.action("DiskMap1")->trigger();
    QCOMPARE(run.frame->diskMapWindow()->view()->describeCell(7 + 6), QStringLiteral("block 6: free"));
}

void BrowsingTest::diskMapClickSelectsTheFile()
{
    Run run;
    run.open();
    run.action("DiskMap1")->trigger();
    DiskMapView* map = run.frame->diskMapWindow()->view();
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, map->cellRect(7 + 5).center());
    // Block 5 belongs to 3:clean.sub, which has file index 2. The click must reach the selection
    // of the visible view, not just the presenter.
    QCOMPARE(run.frame->selectedImageFiles(), std::vector<int>{2});
    QCOMPARE(run.files()->selectedItems().first()->text(), QStringLiteral("3:clean.sub"));
    // A click on a free block or the directory changes nothing.
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, map->cellRect(7 + 0).center());
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, map->cellRect(7 + 100).center());
    QCOMPARE(run.frame->selectedImageFiles(), std::vector<int>{2});
    // In the details view too.
    run.action("Details1")->trigger();
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, map->cellRect(7 + 8).center());
    // Block 8 is 15:zed.txt, index 5. The plain list is hidden now, so this selection comes from
    // the details view.
    QCOMPARE(run.frame->selectedImageFiles(), std::vector<int>{5});
}

void BrowsingTest::viewerShowsTextAndHex()
{
    Run run;
    run.open();
    QListWidgetItem* readme = run.files()->findItems(QStringLiteral("readme.txt"), Qt::MatchExactly).first();
    const QPoint at = run.files()->visualItemRect(readme).center();
    QVERIFY(QTest::qWaitForWindowExposed(run.frame.get()));
    // An item view takes a double click as such only on the item that was pressed before, so a
    // plain click goes first.
    QTest::mouseClick(run.files()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(run.files()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ViewerWindow* viewer = run.frame->viewerWindow();
    QVERIFY(viewer != nullptr && viewer->isVisible());
    QCOMPARE(viewer->objectName(), QStringLiteral("ViewerForm"));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("readme.txt"));
    QCOMPARE(control<QLabel>(viewer, "Label1")->text(), QStringLiteral("128 bytes"));
    QVERIFY(control<QRadioButton>(viewer, "RadioButton1")->isChecked());
    // Neither ^Z nor the filler after it is shown, and the last CR LF doesn't add an empty third
    // line.
    QCOMPARE(viewer->pane()->visibleLines(), (QStringList{"Hello", "World"}));
    control<QRadioButton>(viewer, "RadioButton2")->click();
    const QStringList hex = viewer->pane()->visibleLines();
    // 128 bytes at 16 to a line.
    QCOMPARE(hex.size(), 8);
    // Hex mode shows the file past ^Z: 1a is followed by the first z of the filler.
    QCOMPARE(hex.first(),
        QStringLiteral("00000000  48 65 6c 6c 6f 0d 0a 57  6f 72 6c 64 0d 0a 1a 7a  |Hello..World...z|"));
    QCOMPARE(hex.last(),
        QStringLiteral("00000070  7a 7a 7a 7a 7a 7a 7a 7a  7a 7a 7a 7a 7a 7a 7a 7a  |zzzzzzzzzzzzzzzz|"));
    control<QRadioButton>(viewer, "RadioButton1")->click();
    QCOMPARE(viewer->pane()->visibleLines(), (QStringList{"Hello", "World"}));

    // F3 views the selected file of another area; the viewer shown before goes.
    run.select({"3:stat.com"});
    run.action("ViewFile1")->trigger();
    // The new viewer replaces the old one, so the old pointer is compared as an address and no
    // longer used to reach the window.
    QTRY_VERIFY(run.frame->viewerWindow() != viewer);
    QCOMPARE(run.frame->viewerWindow()->windowTitle(), QStringLiteral("3:stat.com"));
    QCOMPARE(run.frame->viewerWindow()->pane()->visibleLines().first(),
        QString(128 * 9, QLatin1Char('s')).left(1152));
}

void BrowsingTest::viewerTextRules_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("text");
    // A line end closes a line and doesn't open a new one: two pairs of CR LF give two lines, not
    // three.
    QTest::newRow("CR LF lines") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("LF alone ends a line too") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("ends at ^Z") << QByteArray("one\r\n\x1atwo\r\n") << QStringList{"one"};
    // The top bit is dropped: c1 becomes 41, an A, and e2 becomes 62, a b.
    QTest::newRow("seven bits") << QByteArray("\xc1\xe2\r\n") << QStringList{"Ab"};
    // The literal is split because a hex escape takes in every hex digit that follows, so \x7f and
    // b in one piece would be read as a single number. The tab is kept, while 01 and 7f turn into
    // dots.
    QTest::newRow("control characters as dots") << QByteArray("a\x01\x7f"
                                                              "b\tc")
                                                << QStringList{"a..b\tc"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx") << QStringList{"", "", "x"};
    // No text gives no lines at all, not one empty line.
    QTest::newRow("nothing before ^Z") << QByteArray("\x1a\x1a") << QStringList{};
}

void BrowsingTest::viewerTextRules()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, text);
    // The line rules are tested on ViewerText alone, without a window or an image.
    ViewerText viewer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    QStringList lines;
    for (std::int64_t i = 0; i < viewer.lineCount(); ++i)
        lines.append(viewer.line(i));
    QCOMPARE(lines, text);
}

void BrowsingTest::viewerOfTheLargestFileMakesLinesOnDemand()
{
    // 32 MB: the text is indexed once; hex lines are made only when asked for.
    std::vector<std::uint8_t> bytes(32u << 20, 'x');
    // Lines of 79 characters and a line feed, 80 bytes in all. 32 MB is not a multiple of 80, so
    // 32 bytes are left for a last line without a line end.
    for (std::size_t i = 79; i < bytes.size(); i += 80)
        bytes[i] = '\n';
    // Marks the very last byte, so both modes can prove that they reach the end of the data.
    bytes.back() = 'y';
    ViewerText viewer(std::move(bytes));
    // 33554432 / 80 is 419430 full lines, plus one for the remaining 32 bytes: 31 x and the y.
    QCOMPARE(viewer.lineCount(), std::int64_t((32 << 20) / 80 + 1));
    QCOMPARE(viewer.line(viewer.lineCount() - 1), QString(31, QLatin1Char('x')) + QLatin1Char('y'));
    viewer.setMode(ViewerText::Mode::Hex);
    // 32 MB at 16 bytes to a line are 2 × 2^20 lines, so the last one starts at 01fffff0.
    QCOMPARE(viewer.lineCount(), std::int64_t(2 << 20));
    QCOMPARE(viewer.line(viewer.lineCount() - 1),
        QStringLiteral("01fffff0  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 79  |xxxxxxxxxxxxxxxy|"));
}

void BrowsingTest::cancelStopsBetweenFilesAndKeepsTheFinishedOnes_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QStringList>("log");
    // cancelAt counts from 0, so 2 stops before the third file. "end" comes after a cancel too:
    // the progress has to be closed on every way out.
    QTest::newRow("get, cancelled at the third")
        << "get" << 2
        << QStringList{"begin Get 4", "step 0 alpha.com", "step 1 clean.sub", "cancel readme.txt", "end"};
    QTest::newRow("get, never cancelled")
        << "get" << -1
        << QStringList{"begin Get 4", "step 0 alpha.com", "step 1 clean.sub", "step 2 readme.txt",
               "step 3 3:stat.com", "end"};
    QTest::newRow("delete, cancelled at the second")
        << "delete" << 1 << QStringList{"begin Delete 4", "step 0 alpha.com", "cancel clean.sub", "end"};
    QTest::newRow("put, cancelled at the second")
        << "put" << 1 << QStringList{"begin Put 3", "step 0 h1.txt", "cancel h2.txt", "end"};
}

void BrowsingTest::cancelStopsBetweenFilesAndKeepsTheFinishedOnes()
{
    QFETCH(QString, work);
    QFETCH(int, cancelAt);
    QFETCH(QStringList, log);
    Run run;
    run.open();
    run.progress.cancelAt = cancelAt;
    // Four files of two areas for get and delete; put works on the host list instead and doesn't
    // use this selection.
    run.select({"alpha.com", "clean.sub", "readme.txt", "3:stat.com"});
    if (work == QStringLiteral("get")) {
        run.find<QAction>("imgGet1")->trigger();
        const QStringList got = QDir(run.host).entryList(QDir::Files);
        const QStringList all{"alpha.com", "clean.sub", "readme.txt", "stat.com"};
        // With cancelAt 2 the first two names must be there and no others. entryList() sorts by
        // name, which here is also the order in which the files are fetched.
        QCOMPARE(got, cancelAt < 0 ? all : all.mid(0, cancelAt));
        QCOMPARE(readFile(run.host + QStringLiteral("/alpha.com")), record('a'));
    } else if (work == QStringLiteral("delete")) {
        run.world.prompter.answers = {true};
        run.find<QAction>("Delete1")->trigger();
        // Only alpha.com is gone. The list is refreshed after a cancel as well, so it shows what
        // was really deleted.
        QCOMPARE(itemTexts(run.files()),
            (QStringList{"clean.sub", "3:clean.sub", "readme.txt", "3:stat.com", "15:zed.txt"}));
    } else {
        for (const char* name : {"h1.txt", "h2.txt", "h3.txt"})
            writeFile(run.host + QLatin1Char('/') + QLatin1String(name), record('h'));
        run.frame->presenter().showHostFolder(run.host);
        auto* hostFiles = run.find<QListWidget>("FileListBox1");
        for (int row = 0; row < hostFiles->count(); ++row)
            hostFiles->item(row)->setSelected(true);
        run.find<QAction>("imgPut1")->trigger();
        // The file finished before the cancel must be whole on the image, and the one at which it
        // stopped must not exist, not even in part.
        QCOMPARE(run.cpmFile("00h1.txt"), record('h'));
        QCOMPARE(run.cpmFile("00h2.txt"), QByteArray("(not there)"));
    }
    QCOMPARE(run.progress.log, log);
}

void BrowsingTest::progressDialogCancelsAndGoes()
{
    QWidget owner;
    DialogProgress progress(&owner);
    progress.begin(QStringLiteral("Get"), 3);
    // Work that ends within half a second shows no dialog at all.
    QVERIFY(progress.step(0, QStringLiteral("alpha.com")));
    QVERIFY(owner.findChild<QProgressDialog*>() == nullptr);
    // Just over the half second. The dialog is then expected after the next call of step(), even
    // though the work hasn't moved on.
    QTest::qWait(550);
    QVERIFY(progress.step(0, QStringLiteral("alpha.com")));
    auto* dialog = control<QProgressDialog>(&owner, "ProgressDialog1");
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Get"));
    QCOMPARE(dialog->maximum(), 3);
    QCOMPARE(dialog->labelText(), QStringLiteral("alpha.com"));
    // Pressing Cancel interrupts nothing by itself; the next step() reports it by returning false.
    dialog->cancel();
    QVERIFY(!progress.step(1, QStringLiteral("beta.com")));
    progress.end();
    // Checked with no event loop in between, so end() must remove the dialog at once and not leave
    // it for later deletion.
    QVERIFY(owner.findChild<QProgressDialog*>() == nullptr);
}

void BrowsingTest::enterOnTheListGets()
{
    Run run;
    run.open();
    run.select({"3:stat.com"});
    run.files()->setFocus();
    // Return on the main keys here and Enter on the keypad below are different key codes in Qt;
    // both must start Get.
    QTest::keyClick(run.files(), Qt::Key_Return);
    QCOMPARE(readFile(run.host + QStringLiteral("/stat.com")), record('s', 9));
    run.action("Details1")->trigger();
    run.details()->clearSelection();
    run.details()->topLevelItem(0)->setSelected(true);
    QTest::keyClick(run.details(), Qt::Key_Enter);
    QCOMPARE(readFile(run.host + QStringLiteral("/alpha.com")), record('a'));
    // Enter copies without asking anything, in either view.
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

void BrowsingTest::everyActionHasAShortcut_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("keys");
    // Object names of the actions and their keys as portable text. The test compares the assigned
    // shortcut; it doesn't press the keys.
    const std::pair<const char*, const char*> table[] = {{"Open1", "Ctrl+O"}, {"Mkfs1", "Ctrl+N"},
        {"Exit1", "Ctrl+Q"}, {"imgGet1", "Ctrl+G"}, {"imgPut1", "Ctrl+P"}, {"Delete2", "Del"},
        {"Details1", "Ctrl+D"}, {"DiskMap1", "Ctrl+M"}, {"ViewFile1", "F3"}, {"Online1", "F1"},
        {"About1", "Shift+F1"}, {"Delete1", "Del"}, {"DetectFormat1", "Ctrl+T"}};
    for (const auto& [action, keys] : table)
        QTest::newRow(action) << QString::fromLatin1(action) << QString::fromLatin1(keys);
}

void BrowsingTest::everyActionHasAShortcut()
{
    QFETCH(QString, action);
    QFETCH(QString, keys);
    Run run;
    auto* found = run.frame->findChild<QAction*>(action);
    QVERIFY(found != nullptr);
    // toString() gives the portable form by default, so the comparison doesn't depend on the
    // language or the platform.
    QCOMPARE(found->shortcut().toString(), keys);
}

void BrowsingTest::tabReachesTheNewControls()
{
    Run run;
    run.open();
    // The focus chain runs from the file list through the details view and the filter to
    // the user-area selector, then on to Get.
    QStringList chain;
    QWidget* w = run.files();
    // The focus chain is a ring, so a missing control would keep the search going for ever; 40
    // steps bound it.
    for (int i = 0; i < 40 && chain.size() < 5; ++i) {
        w = w->nextInFocusChain();
        // Passes over widgets without a name, such as the inner parts of compound controls, and
        // those that Tab doesn't stop at. The details view is in the chain although it is hidden
        // at this point.
        if (!w->objectName().isEmpty() && w->focusPolicy() & Qt::TabFocus)
            chain.append(w->objectName());
    }
    QCOMPARE(chain, (QStringList{"DetailsView1", "ComboBox1", "UserComboBox1", "BitBtn1", "BitBtn2"}));
}

void BrowsingTest::hostSideFollowsTheFolder()
{
    Run run;
    // Written past the window and without showHostFolder(), so the list can pick it up only by
    // watching the folder. QTRY_VERIFY keeps events running until it does or the time is up.
    writeFile(run.host + QStringLiteral("/later.txt"), "written by another program");
    QTRY_VERIFY(itemTexts(run.find<QListWidget>("FileListBox1")).contains(QStringLiteral("later.txt")));
    QFile::remove(run.host + QStringLiteral("/later.txt"));
    QTRY_VERIFY(!itemTexts(run.find<QListWidget>("FileListBox1")).contains(QStringLiteral("later.txt")));
}

void BrowsingTest::detectFormatChoosesTheFormatOrSaysWhyNot()
{
    // A CPC data disc opened under the first format of the list: View > Detect format
    // chooses the one it is and lists the disc.
    Run run;
    const QString cpm = run.start.makeFolder(QStringLiteral("detect"));
    // The definitions must lie beside the image, as in Run, for the window to offer their formats.
    QVERIFY(QFile::copy(QFile::decodeName(QByteArray::fromStdString(shippedDiskdefsLocation())),
        cpm + QStringLiteral("/diskdefs")));
    const QString image = cpm + QStringLiteral("/data.img");
    QByteArray text;
    for (int i = 1; i <= 30; ++i)
        text += QByteArray("a line of notes, number ") + QByteArray::number(i) + "\r\n";
    text += '\x1a';
    // makeImage returns nothing on success, hence the negation.
    QVERIFY(!makeImage(cpm + QStringLiteral("/diskdefs"), image, QStringLiteral("cpcdata"),
        {{QStringLiteral("notes.txt"), text}, {QStringLiteral("game.com"), record('g', 20)}}));
    run.frame->presenter().openStartImage({image});
    // Whatever opening under the first format reported is dropped, so the check below sees the
    // messages of the detection alone.
    run.world.prompter.shown.clear();
    run.action("DetectFormat1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown), QString());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("cpcdata"));
    // The choice must show in the list of formats too, not just in the presenter.
    QCOMPARE(run.find<QListWidget>("ListBox1")->currentItem()->text(), QStringLiteral("cpcdata"));
    QCOMPARE(itemTexts(run.files()), (QStringList{QStringLiteral("game.com"), QStringLiteral("notes.txt")}));

    // An empty disc fits every format of its size: the program says so and keeps its choice.
    const QString empty = cpm + QStringLiteral("/empty.img");
    QVERIFY(!makeImage(cpm + QStringLiteral("/diskdefs"), empty, QStringLiteral("cpcdata"), {}));
    run.frame->presenter().openStartImage({empty});
    run.world.prompter.shown.clear();
    // Taken after the empty image is opened, as opening may choose a format itself; the detection
    // must leave this one alone.
    const std::string before = run.frame->presenter().currentFormat();
    run.action("DetectFormat1")->trigger();
    const QString said = describe(run.world.prompter.shown);
    QCOMPARE(said,
        QStringLiteral("message [Message Box] empty.img is empty, and an empty disk fits every format of its "
                       "size: the format stays %1.")
            .arg(QString::fromStdString(before)));
    QCOMPARE(run.frame->presenter().currentFormat(), before);
}

void BrowsingTest::screenshots()
{
    // The pictures for the README: the details view, the disk map and the viewer on the
    // shipped definitions' 8-inch format.
    Run run;
    const QString cpm = run.start.makeFolder(QStringLiteral("cpm"));
    QVERIFY(QFile::copy(QFile::decodeName(QByteArray::fromStdString(shippedDiskdefsLocation())),
        cpm + QStringLiteral("/diskdefs")));
    const QString image = cpm + QStringLiteral("/cpm22.dsk");
    QByteArray text;
    // Forty lines fill more than one block and give the viewer a screenful to show.
    for (int i = 1; i <= 40; ++i)
        text += QByteArray("10 REM line ") + QByteArray::number(i) + " of a short BASIC program\r\n";
    text += '\x1a';
    QVERIFY(!makeImage(cpm + QStringLiteral("/diskdefs"), image, QStringLiteral("ibm-3740"),
        {{QStringLiteral("stat.com"), record('s', 41)}, {QStringLiteral("pip.com"), record('p', 58)},
            {QStringLiteral("survey.bas"), text}, {QStringLiteral("mbasic.com"), record('m', 190)}}));
    ImageOperations ops;
    ops.paths = {};
    ops.paths.imageDiskdefsPath = Run::bytes(cpm + QStringLiteral("/diskdefs"));
    const QString staging = run.start.makeFolder(QStringLiteral("staging2"));
    writeFile(staging + QStringLiteral("/wordstar.com"), record('w', 120));
    writeFile(staging + QStringLiteral("/ws.ovr"), record('o', 200));
    // pip.com, 58 records or 8 blocks of 1 kB, goes before the larger files are put, so the map
    // has a gap in its middle for them to fill.
    QVERIFY(deleteUserFile(ops, Run::bytes(image), "ibm-3740", "00pip.com").ok());
    // The prefix 02 puts both new files in user area 2, so the picture of the details view shows
    // more than one area.
    QVERIFY(putUserFile(ops, Run::bytes(image), "ibm-3740",
        Run::bytes(staging + QStringLiteral("/wordstar.com")), "02wordstar.com")
                .ok());
    QVERIFY(putUserFile(
        ops, Run::bytes(image), "ibm-3740", Run::bytes(staging + QStringLiteral("/ws.ovr")), "02ws.ovr")
                .ok());
    run.frame->presenter().openStartImage({image});
    QCOMPARE(describe(run.world.prompter.shown), QString());
    run.action("Details1")->trigger();
    run.details()->topLevelItem(1)->setSelected(true);
    // A fixed size keeps the pictures alike from run to run.
    run.frame->resize(1100, 500);
    saveScreenshot(run.frame.get(), QStringLiteral("details.png"));

    run.action("DiskMap1")->trigger();
    run.frame->diskMapWindow()->resize(560, 420);
    QVERIFY(QTest::qWaitForWindowExposed(run.frame->diskMapWindow()));
    // The label as a mouse resting on block 20 leaves it.
    DiskMapView* map = run.frame->diskMapWindow()->view();
    // The signal is sent directly instead of moving a mouse, so the label is set before the
    // picture is taken. The 7 boot cells come first here as well.
    emit map->hovered(map->describeCell(7 + 20));
    QCOMPARE(control<QLabel>(run.frame->diskMapWindow(), "Label1")->text(),
        QStringLiteral("block 20: mbasic.com"));
    saveScreenshot(run.frame->diskMapWindow(), QStringLiteral("diskmap.png"));

    // Index 2 in the list sorted by name: mbasic.com, stat.com, survey.bas. The title check below
    // would catch a change in that order.
    run.frame->selectImageFile(2);
    run.action("ViewFile1")->trigger();
    QVERIFY(run.frame->viewerWindow() != nullptr);
    QCOMPARE(run.frame->viewerWindow()->windowTitle(), QStringLiteral("survey.bas"));
    saveScreenshot(run.frame->viewerWindow(), QStringLiteral("viewer.png"));
}

// Makes the main function with an application object, which widgets need. The moc output is
// included after it because the test class is declared in a source file and not in a header.
QTEST_MAIN(BrowsingTest)
#include "tst_browsing.moc"
