// The main window as a file-manager user meets it, offscreen: questions of a running
// command that take the keyboard and the mouse above the progress, sorting by a click on
// a column, the format detected on open with a chooser when detection is not sure,
// questions that name what they destroy, a read-only image, an image changed from
// outside, the hints of the filters and the engine's commands in the menus. The tests
// that say "real" drive the real boxes with key and mouse events.
#include "UiHarness.h"

#include "AboutPresenter.h"
#include "CheckWindow.h"
#include "DetailsView.h"
#include "MainWindow.h"
#include "MkfsWindow.h"
#include "QtInteraction.h"
#include "ViewerText.h"
#include "ViewerWindow.h"

#include "operations/user_files.h"

#include "brindle/cpmfs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

using namespace brindle;
using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// Drives the main window and its dialogs over small CP/M images and compares what the widgets
// show, what the user was asked and what is on the disk. Each test builds a Run, which writes the
// definitions, makes two images and shows the window. Questions go to a scripted prompter, whose
// answers are set before the action and whose log is compared after it, or with Run(true) to real
// boxes. A real box blocks in its own event loop, so an OnModal has to be armed before the action
// that opens it.
QByteArray record(char c, int records = 1)
{
    return QByteArray(128 * records, c);
}

// Ends the lines with CR LF and the whole with one 0x1a, the end-of-text mark of CP/M. The sizes
// the sorting test expects follow from this: text("one", 3) is 3 * 5 + 1 = 16 bytes, and text("two
// two", 40) is 40 * 9 + 1 = 361.
QByteArray text(const QByteArray& line, int lines)
{
    QByteArray t;
    for (int i = 0; i < lines; ++i)
        t += line + "\r\n";
    return t + '\x1a';
}

// Three definitions of one size: the right one, one with a boot track more (its directory
// lands on another track) and one with 2K blocks (the same directory, other data blocks).
QByteArray sizedDefinition(const QByteArray& name, int blockSize, int bootTracks)
{
    // The image size depends on neither parameter: 77 tracks * 26 sectors * 128 bytes = 256256. A
    // track holds 3328 bytes, so the directory starts at 6656 with two boot tracks and at 9984
    // with three. That is why the size alone can't tell these definitions apart.
    return "diskdef " + name + "\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize "
        + QByteArray::number(blockSize) + "\n  maxdir 64\n  skew 6\n  boottrk "
        + QByteArray::number(bootTracks) + "\n  os 2.2\n  trackorder linear\nend\n";
}

// A failed QVERIFY returns from this helper only: the failure is recorded, but the caller goes on
// with its next line.
void saveScreenshot(QWidget* window, const QString& name)
{
    const QString dir = QStringLiteral(BRINDLE_SCREENSHOT_DIR);
    // mkpath also succeeds when the folder is there already, so the order in which pictures are
    // saved doesn't matter.
    QDir().mkpath(dir);
    const QPixmap picture = window->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(dir + QLatin1Char('/') + name));
}

// Acts on the modal window that comes up next, from inside its own event loop: `act`
// runs once the window has been up for `afterMs`. Polls, as a person looks.
class OnModal {
public:
    // Starts polling at once, every 20 ms, and so must exist before the call that opens the
    // window, since that call doesn't return until the window is closed. The lambda holds this, so
    // the object has to stay where it is while the timer runs.
    explicit OnModal(std::function<void(QWidget*)> act, int afterMs = 0)
        : act_(std::move(act)), after_(afterMs)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
        timer_.start();
    }
    // Another one for the window after this one.
    void then(std::function<void(QWidget*)> act, int afterMs = 0)
    {
        queue_.append({std::move(act), afterMs});
    }
    // True as soon as the last act has been taken, even if a check inside it then failed. Tests
    // therefore also compare what the act collected or what the action led to.
    bool done() const { return act_ == nullptr && queue_.isEmpty(); }

private:
    void poll()
    {
        // A check that failed inside an act leaves its window up: closed, so that the
        // test ends with its failure instead of waiting for ever.
        if (seen_ != nullptr && seen_->isVisible() && acted_.isValid() && acted_.elapsed() > 3000) {
            // Comes before the return for an empty act_, so that it also covers the last window,
            // when nothing is left to run. Only a QDialog can be rejected; another kind of window
            // stays up.
            if (auto* dialog = qobject_cast<QDialog*>(seen_.data()))
                dialog->reject();
            // Makes the rescue happen once for each act: an invalid timer fails the condition
            // above until the next act starts it again.
            acted_.invalidate();
        }
        if (act_ == nullptr)
            return;
        // Besides progress dialogs, the window already acted on is passed over: it may still be
        // visible at the next poll, and the next act would otherwise be spent on it.
        QWidget* modal = QApplication::activeModalWidget();
        // The progress dialog is window-modal too; it is never what we answer.
        if (modal == nullptr || !modal->isVisible() || qobject_cast<QProgressDialog*>(modal) != nullptr
            || modal == seen_) {
            return;
        }
        // Starts at the first poll that sees the window. With a delay of 700 the act runs at the
        // first poll at which 700 ms have gone by; with 0 it runs in this same poll.
        if (!since_.isValid())
            since_.start();
        if (since_.elapsed() < after_)
            return;
        seen_ = modal;
        acted_.start();
        // The next window gets a delay of its own, counted afresh.
        since_.invalidate();
        // The act is moved out and the next one put in its place before it is called. The call
        // comes last, so nothing here relies on members that could change while the act handles
        // events.
        auto act = std::move(act_);
        act_ = nullptr;
        if (!queue_.isEmpty()) {
            act_ = std::move(queue_.first().first);
            after_ = queue_.first().second;
            queue_.removeFirst();
        }
        act(modal);
    }

    std::function<void(QWidget*)> act_;
    int after_;
    // The acts still to come, each with its delay; act_ and after_ hold the one in turn.
    QList<QPair<std::function<void(QWidget*)>, int>> queue_;
    QTimer timer_;
    // Runs while a window waits for its delay; acted_ runs from the act on and times the rescue in
    // poll().
    QElapsedTimer since_;
    QElapsedTimer acted_;
    // A QPointer turns null when the window is deleted, so a later box that happens to get the
    // same address isn't taken for the one already answered.
    QPointer<QWidget> seen_;
};

// The world of one test: definitions, images, host folder, services and window. The order of the
// members matters: they are destroyed in reverse, so the window goes before the services, the drag
// runner and the scratch folder it was given.
struct Run {
    StartFolder start;
    World world;
    MessageBoxPrompter boxes; // for the tests with the real boxes
    std::unique_ptr<Services> realServices;
    RecordingDrag drag;
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<MainWindow> frame;
    QString images;
    QString host;

    // realBoxes exchanges the prompter alone. The file chooser and the opener are the scripted
    // ones in both cases, so no test opens a real file dialog or a browser through the window's
    // services.
    explicit Run(bool realBoxes = false)
    {
        // The order gives the rows of the format list the tests count on: wrong is 0, right is 1
        // and twok is 2. The wrong one stands first so that simply taking the first format is
        // noticed.
        writeFile(start.path(QStringLiteral("diskdefs")),
            sizedDefinition("wrong", 1024, 3) + sizedDefinition("right", 1024, 2)
                + sizedDefinition("twok", 2048, 2));
        // The images lie in a folder without a diskdefs of its own; the search tests check that
        // one appears there only when a definition is kept.
        images = start.makeFolder(QStringLiteral("images"));
        host = start.makeFolder(QStringLiteral("host"));
        // Text files that read as text only under the right definition: detection is sure.
        if (auto failed
            = makeImage(start.path(QStringLiteral("diskdefs")), textImage(), QStringLiteral("right"),
                {{QStringLiteral("f1.txt"), text("one", 3)}, {QStringLiteral("f2.txt"), text("two two", 40)},
                    {QStringLiteral("f10.txt"), text("ten ten ten ten ten", 30)},
                    {QStringLiteral("big.com"), record('b', 30)},
                    {QStringLiteral("readme"), text("no extension", 2)}}))
            qFatal("text image: %s", qPrintable(*failed));
        // One program, no text: right and twok read it alike.
        if (auto failed = makeImage(start.path(QStringLiteral("diskdefs")), binaryImage(),
                QStringLiteral("right"), {{QStringLiteral("prog.com"), QByteArray(300, '\xc3')}}))
            qFatal("binary image: %s", qPrintable(*failed));
        // Only constructed, not prepared: no folder is made here, and a test that needs it on the
        // disk makes it itself.
        scratch = std::make_unique<ScratchFolder>(start.path(QStringLiteral("Brindle_tmp")));
        // Leaving the program is recorded as a status in quits instead of ending the test run. The
        // lambda holds this, so a Run must not be moved.
        realServices = std::make_unique<Services>(
            Services{boxes, world.chooser, world.opener, [this](int status) { world.quits.append(status); }});
        frame = std::make_unique<MainWindow>(world.ops, realBoxes ? *realServices : world.services, *scratch);
        // The boxes are built before the window, as a member further up, and so learn their owner
        // only here.
        boxes.setOwner(frame.get());
        frame->setDragRunner(&drag);
        frame->presenter().showHostFolder(host);
        frame->resize(900, 520);
        frame->show();
        // Shortcuts of the window reach it only while it is the active one.
        frame->activateWindow();
        // Failing to become active is only a warning, because many tests never press a shortcut;
        // one that does then fails at its own check.
        if (!QTest::qWaitForWindowActive(frame.get()))
            qWarning("the main window did not become active");
    }

    QString textImage() const { return images + QStringLiteral("/text.img"); }
    QString binaryImage() const { return images + QStringLiteral("/binary.img"); }
    // The engine takes paths as bytes in the encoding of the file system, not as QString.
    static std::string bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

    void open(const QString& image) { frame->presenter().openStartImage({image}); }
    template <typename T> T* find(const char* name) const { return control<T>(frame.get(), name); }
    QListWidget* files() const { return find<QListWidget>("ListView1"); }
    QTreeWidget* details() const { return find<QTreeWidget>("DetailsView1"); }
    QAction* action(const char* name) const { return find<QAction>(name); }
    QLabel* warning() const { return find<QLabel>("WarningLabel1"); }

    // Ctrl+clicks on each named file, as a person selects several.
    void clickSelect(const QStringList& texts) const
    {
        files()->clearSelection();
        for (const QString& t : texts) {
            const auto found = files()->findItems(t, Qt::MatchExactly);
            if (found.isEmpty())
                qFatal("no file %s", qPrintable(t));
            const QRect at = files()->visualItemRect(found.first());
            QTest::mouseClick(files()->viewport(), Qt::LeftButton, Qt::ControlModifier, at.center());
        }
    }
    // Reads the rows from top to bottom as they stand now, so a sort shows in the order of the
    // cells.
    QStringList detailColumn(int column) const
    {
        QStringList cells;
        for (int i = 0; i < details()->topLevelItemCount(); ++i)
            cells.append(details()->topLevelItem(i)->text(column));
        return cells;
    }
    // Reads through an engine of its own, past the window, so that a stale list can't hide what is
    // on the disk. The listed name starts with two digits for the user area, as in "00f1.txt". Any
    // failed read gives "(not there)", not just a missing file.
    QByteArray cpmFile(const QString& image, const std::string& listed, const char* format = "right") const
    {
        ImageOperations ops;
        ops.paths = {};
        ops.paths.imageDiskdefsPath = bytes(start.path(QStringLiteral("diskdefs")));
        auto read = readUserFile(ops, bytes(image), format, listed);
        if (!read)
            return "(not there)";
        // Copies the bytes, so the result outlives the buffer of the read.
        return QByteArray(reinterpret_cast<const char*>(read->data()), static_cast<qsizetype>(read->size()));
    }
    QString note() const { return frame->statusBar()->currentMessage(); }
};

} // namespace

// A slot with a _data twin runs once for each row of its table. Every run builds a Run of its own,
// so no test sees files or answers left by another.
class TrustTest : public QObject {
    Q_OBJECT

private slots:
    void realQuestionsOfAGetStayAboveTheProgress();
    void realHeaderClicksSortEveryColumn();
    void openingDetectsTheFormat_data();
    void openingDetectsTheFormat();
    void notSureAsksWithTheCandidatesAndTheirReasons();
    void theChooserSearchesForADefinitionAndKeepsIt();
    void realSearchButtonProposesAndSavesADefinition();
    void aFormatChosenByHandThatDoesNotFitIsSaid();
    void realDeleteNamesTheFilesAndEnterKeepsThem();
    void newOverAnImageWithFilesAsksDefaultNo();
    void newMakesTheChosenContainerType();
    void messagesSayWhatWhyAndCarryAnIcon();
    void readOnlyImageShowsALockAndWritesNothing();
    void imageChangedOrRemovedOutsideIsFollowed();
    void aChangeDuringADeleteDoesNotMoveItsRows();
    void statusSaysWhatTheFiltersHide();
    void userAreaStartsOverOnEachImage();
    void realPathFieldTakesNoTypingAndDialogsSayWhatTheyChoose();
    void hostListDragsAndTakesDrops();
    void renameAndAttributesFromTheMenus();
    void convertCopiesIntoAnotherContainer();
    void layoutIsRememberedAndFitsTheScreen();
    void getKeepsTheDisksDatesWhenAsked();
    void viewerOpensAProgramInHex();
    void aMissingBrowserIsSaid();
    void controlsSayTheirActionInWords_data();
    void controlsSayTheirActionInWords();
    void menusReachTheEngine_data();
    void menusReachTheEngine();
    void screenshots();
};

// Checks who owns the keyboard while a copy is under way. Of the three files big.com has no
// namesake on the host and raises no question; f1.txt and f2.txt raise one each, the first
// answered Yes by mouse and the second No by Escape.
void TrustTest::realQuestionsOfAGetStayAboveTheProgress()
{
    Run run(true);
    run.frame->setProgress(nullptr); // the real progress dialog
    run.open(run.textImage());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("right"));
    writeFile(run.host + QStringLiteral("/f1.txt"), "old one");
    writeFile(run.host + QStringLiteral("/f2.txt"), "old two");
    // The two host files were written after Run had shown the folder, so it is shown again to list
    // them.
    run.frame->presenter().showHostFolder(run.host);
    run.clickSelect({QStringLiteral("big.com"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt")});

    // The first question stays up past the half second after which the progress shows:
    // it must still be the window that takes the keys, with no progress over it.
    QStringList seen;
    // A failed check returns from the lambda only and leaves the box unanswered; poll() then
    // closes it after three seconds. The texts are collected in seen and compared once the copy is
    // over.
    OnModal answer(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            seen.append(box->windowTitle() + QLatin1Char(' ') + box->text());
            QCOMPARE(QApplication::activeModalWidget(), box);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        },
        700);
    // The second comes once the progress is up: shown above it, owned by it, and Escape answers No.
    answer.then(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            seen.append(box->windowTitle() + QLatin1Char(' ') + box->text());
            auto* progress = run.frame->findChild<QProgressDialog*>(QStringLiteral("ProgressDialog1"));
            QVERIFY(progress != nullptr && progress->isVisible());
            // The parent is what keeps the box above the progress: a dialog stays on top of the
            // window it belongs to.
            QCOMPARE(box->parentWidget(), progress);
            QCOMPARE(QApplication::activeModalWidget(), box);
            QTest::keyClick(box, Qt::Key_Escape);
        },
        100);
    // Returns only when the whole copy has ended; both answers are given meanwhile, from the timer
    // of the OnModal.
    QTest::mouseClick(run.find<QPushButton>("BitBtn1"), Qt::LeftButton);
    QVERIFY(answer.done());
    QCOMPARE(seen, (QStringList{"f1.txt Overwrite?", "f2.txt Overwrite?"}));
    QCOMPARE(readFile(run.host + QStringLiteral("/big.com")), record('b', 30));
    // 15 bytes are the three lines of "one" with their CR LF, without the end mark.
    QCOMPARE(readFile(run.host + QStringLiteral("/f1.txt")).left(15), text("one", 3).left(15));
    QCOMPARE(readFile(run.host + QStringLiteral("/f2.txt")), QByteArray("old two"));
    // The progress dialog has to be gone, not just hidden, or it would remain a child of the
    // window.
    QVERIFY(run.frame->findChild<QProgressDialog*>() == nullptr);
    // The refused f2.txt counts among the three but not among the copied ones.
    QCOMPARE(run.note(), QStringLiteral("2 of 3 files copied to %1").arg(run.host));
}

// Sorts by clicks on the header and reads the cells back. Every list holds all five files, because
// the expected orders depend on ties and on numbers of different length.
void TrustTest::realHeaderClicksSortEveryColumn()
{
    Run run;
    run.open(run.textImage());
    // The plain list and the details start in name order, digits by their value.
    run.find<QComboBox>("ComboBox1")->setEditText(QStringLiteral("*"));
    QCOMPARE(itemTexts(run.files()), (QStringList{"big.com", "f1.txt", "f2.txt", "f10.txt", "readme"}));
    run.action("Details1")->trigger();
    QCOMPARE(run.detailColumn(0), (QStringList{"big.com", "f1.txt", "f2.txt", "f10.txt", "readme"}));

    clickHeader(run.details(), 2); // Size
    QCOMPARE(run.details()->header()->sortIndicatorSection(), 2);
    QCOMPARE(run.details()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // Compared as numbers. As text, 3840 would come before 631.
    QCOMPARE(run.detailColumn(2), (QStringList{"16", "29", "361", "631", "3840"}));
    QCOMPARE(run.detailColumn(0).mid(0, 2), (QStringList{"f1.txt", "readme"}));
    clickHeader(run.details(), 2);
    QCOMPARE(run.details()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(run.detailColumn(2), (QStringList{"3840", "631", "361", "29", "16"}));

    // F5 reads the image again; the order stays.
    QTest::keyClick(run.details(), Qt::Key_F5);
    QCOMPARE(run.detailColumn(2), (QStringList{"3840", "631", "361", "29", "16"}));

    // Clicking another column begins ascending again, although the size column was left
    // descending.
    clickHeader(run.details(), 0);
    QCOMPARE(run.detailColumn(0), (QStringList{"big.com", "f1.txt", "f2.txt", "f10.txt", "readme"}));
    clickHeader(run.details(), 0);
    QCOMPARE(run.detailColumn(0), (QStringList{"readme", "f10.txt", "f2.txt", "f1.txt", "big.com"}));
    // With 1K blocks the four small files take 1 kB each and big.com with its 3840 bytes takes 4,
    // so four rows tie and fall back to the name order, f2.txt before f10.txt.
    clickHeader(run.details(), 4); // kB, equal ones in name order
    QCOMPARE(run.detailColumn(0), (QStringList{"f1.txt", "f2.txt", "f10.txt", "readme", "big.com"}));
    // A record is 128 bytes and a started one counts: 361 bytes make 3 records and 631 make 5.
    clickHeader(run.details(), 3); // Records
    QCOMPARE(run.detailColumn(3), (QStringList{"1", "1", "3", "5", "30"}));
}

// One row for each way an image can reach the window. All of them must end in the same detection,
// which is why the checks after the branches are shared.
void TrustTest::openingDetectsTheFormat_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("argument") << QStringLiteral("argument");
    QTest::newRow("Select") << QStringLiteral("select");
    QTest::newRow("File > Open") << QStringLiteral("open");
    QTest::newRow("drop") << QStringLiteral("drop");
}

void TrustTest::openingDetectsTheFormat()
{
    QFETCH(QString, route);
    Run run;
    // Only the Select button and the menu ask the chooser; the argument and the drop bring the
    // path themselves.
    run.world.chooser.answers = {run.textImage()};
    if (route == QStringLiteral("argument"))
        run.open(run.textImage());
    else if (route == QStringLiteral("select"))
        QTest::mouseClick(run.find<QPushButton>("Button1"), Qt::LeftButton);
    else if (route == QStringLiteral("open"))
        run.action("Open1")->trigger();
    else
        drop(run.find<QLineEdit>("Edit1"), {run.textImage()});
    // Not the first format of the list: the one the disk reads as, chosen and selected.
    QCOMPARE(describe(run.world.prompter.shown), QString());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("right"));
    QCOMPARE(run.find<QListWidget>("ListBox1")->currentRow(), 1);
    // readme is missing because the window starts with the filter *.*, which wants an extension.
    QCOMPARE(itemTexts(run.files()), (QStringList{"big.com", "f1.txt", "f2.txt", "f10.txt"}));
    QVERIFY(!run.warning()->isVisibleTo(run.frame.get()));
}

// binary.img holds a single program and no text, so right and twok find the same directory and
// score alike. The choice is answered by its place among the candidates, not by its row in the
// format list.
void TrustTest::notSureAsksWithTheCandidatesAndTheirReasons()
{
    Run run;
    // Candidate 1 is twok, the second of right|twok. In the format list the same definition is row
    // 2, since wrong stands before both.
    run.world.prompter.choices = {1};
    run.open(run.binaryImage());
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "choose [Choose the format] Brindle is not sure which format binary.img has. These formats "
            "read it best, the best first; the line under each says why: right|twok +Search for a "
            "definition..."));
    QCOMPARE(run.world.prompter.lastDetails, (QStringList{"1 file", "1 file"}));
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("twok"));
    QCOMPARE(run.find<QListWidget>("ListBox1")->currentRow(), 2);
    // View > Detect format asks the same way, instead of a command-line sentence.
    run.world.prompter.shown.clear();
    // Answers the second question with the other candidate, so that the change of format proves
    // the menu took the new answer.
    run.world.prompter.choices = {0};
    run.action("DetectFormat1")->trigger();
    QCOMPARE(run.world.prompter.shown.size(), 1);
    QCOMPARE(run.world.prompter.shown.first().kind, QStringLiteral("choose"));
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("right"));
    QCOMPARE(run.find<QListWidget>("ListBox1")->currentRow(), 1);

    // Cancelled: the first format stays, and the window says the listing may be wrong.
    Run cancelled;
    cancelled.open(cancelled.binaryImage());
    QCOMPARE(cancelled.frame->presenter().currentFormat(), std::string("wrong"));
    QVERIFY(cancelled.warning()->isVisibleTo(cancelled.frame.get()));
    QCOMPARE(cancelled.warning()->text(),
        QStringLiteral(
            "The format of binary.img is not known; the files listed may be wrong. Choose its format "
            "in the list."));
}

// The chooser's other button: the search's proposals, the one chosen kept under the name
// given in the diskdefs beside the image, read again and chosen.
void TrustTest::theChooserSearchesForADefinitionAndKeepsIt()
{
    Run run;
    // The first number answers the format chooser with its extra button, the second takes the best
    // proposal of the search. The name prompt that follows takes its answer from texts.
    run.world.prompter.choices = {Prompter::kOtherChoice, 0};
    run.world.prompter.texts = {QStringLiteral("found")};
    run.open(run.binaryImage());
    // The format chooser, the proposals and the name prompt, in that order.
    QCOMPARE(run.world.prompter.shown.size(), 3);
    QCOMPARE(run.world.prompter.shown.at(1).caption, QStringLiteral("Search for a definition"));
    QVERIFY(run.world.prompter.shown.at(1).text.startsWith(QStringLiteral(
        "These geometries read binary.img best, the best first; the line under each says why. The one you "
        "choose is added to the definitions beside the image: ")));
    // The proposals change with the search, so only the start of the line under the first one is
    // compared.
    QVERIFY(run.world.prompter.lastDetails.first().startsWith(QStringLiteral("how sure: ")));
    // The name offered in the brackets is that of the image without its extension.
    QCOMPARE(run.world.prompter.shown.at(2).text, QStringLiteral("Name of the new definition: [binary]"));
    const QByteArray kept = readFile(run.images + QStringLiteral("/diskdefs"));
    QVERIFY2(kept.contains("diskdef found\n"), kept.constData());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("found"));
    // Looked up by name: the list was read again with the new definition in it, and its row isn't
    // fixed here.
    const int row = static_cast<int>(run.frame->presenter().formats().indexOf(QStringLiteral("found")));
    QVERIFY(row >= 0);
    QCOMPARE(run.find<QListWidget>("ListBox1")->currentRow(), row);
    QCOMPARE(itemTexts(run.files()), (QStringList{"prog.com"}));

    // Cancelled at the name: nothing is kept and the format stays.
    Run cancelled;
    // The same two choices, but no text for the name, which counts as cancelling the last step.
    cancelled.world.prompter.choices = {Prompter::kOtherChoice, 0};
    cancelled.open(cancelled.binaryImage());
    QVERIFY(!QFile::exists(cancelled.images + QStringLiteral("/diskdefs")));
    QCOMPARE(cancelled.frame->presenter().currentFormat(), std::string("wrong"));
}

// The same through the real dialogs, by mouse and keys.
void TrustTest::realSearchButtonProposesAndSavesADefinition()
{
    Run run(true);
    // Three windows follow each other, so three acts are armed before the image is opened. The
    // first two share the object name ChoiceDialog1; only the title tells the search from the
    // format chooser.
    OnModal dialogs([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("ChoiceDialog1"));
        QTest::mouseClick(control<QPushButton>(modal, "ChoiceOtherButton1"), Qt::LeftButton);
    });
    dialogs.then([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("ChoiceDialog1"));
        QCOMPARE(modal->windowTitle(), QStringLiteral("Search for a definition"));
        saveScreenshot(modal, QStringLiteral("definition-search.png"));
        auto* list = control<QListWidget>(modal, "ChoiceList1");
        // How many geometries the search proposes isn't fixed; one is enough for Return to choose.
        QVERIFY(list->count() >= 1);
        QTest::keyClick(list, Qt::Key_Return);
    });
    dialogs.then([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("TextDialog1"));
        auto* edit = control<QLineEdit>(modal, "TextEdit1");
        QCOMPARE(edit->text(), QStringLiteral("binary"));
        // Selects the proposed name, so that the typing replaces it instead of adding to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QStringLiteral("mydisk"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // Blocks through all three dialogs and returns with the new definition chosen.
    run.open(run.binaryImage());
    QVERIFY(dialogs.done());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("mydisk"));
    QVERIFY(readFile(run.images + QStringLiteral("/diskdefs")).contains("diskdef mydisk\n"));
    QCOMPARE(itemTexts(run.files()), (QStringList{"prog.com"}));
}

void TrustTest::aFormatChosenByHandThatDoesNotFitIsSaid()
{
    Run run;
    run.open(run.textImage());
    QListWidget* formats = run.find<QListWidget>("ListBox1");
    // Row 0 is the definition named wrong. The click goes to the viewport, as that is the widget
    // inside the list that receives the mouse.
    QTest::mouseClick(
        formats->viewport(), Qt::LeftButton, {}, formats->visualItemRect(formats->item(0)).center());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("wrong"));
    QVERIFY(run.warning()->isVisibleTo(run.frame.get()));
    // Only the start and the end of the warning are compared; the reason between them is left
    // open.
    QVERIFY2(run.warning()->text().startsWith(
                 run.textImage() + QStringLiteral(" does not look like a wrong disk: ")),
        qPrintable(run.warning()->text()));
    QVERIFY(run.warning()->text().endsWith(
        QStringLiteral(". The files listed may be wrong; writing is refused unless you confirm it.")));
    // Back on the right one, the warning goes.
    QTest::mouseClick(
        formats->viewport(), Qt::LeftButton, {}, formats->visualItemRect(formats->item(1)).center());
    QVERIFY(!run.warning()->isVisibleTo(run.frame.get()));
}

// The same delete is asked twice: Return takes the default and must change nothing, then Yes by
// mouse removes the two files. The selection made before the first question has to survive the
// refusal, as it isn't made again.
void TrustTest::realDeleteNamesTheFilesAndEnterKeepsThem()
{
    Run run(true);
    run.open(run.textImage());
    // The whole image is kept, so the comparison after the refusal catches a change anywhere in
    // it, not just in the directory.
    const QByteArray before = readFile(run.textImage());
    run.files()->setFocus();
    run.clickSelect({QStringLiteral("f1.txt"), QStringLiteral("f10.txt")});
    QString asked;
    OnModal enter([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        asked = box->windowTitle() + QLatin1Char('|') + box->text();
        // Deleting defaults to No, where the overwrite question of a copy defaults to Yes.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(run.files(), Qt::Key_Delete);
    QVERIFY(enter.done());
    QCOMPARE(asked, QStringLiteral("Delete|Delete 2 files from text.img?\n\nf1.txt\nf10.txt"));
    QCOMPARE(readFile(run.textImage()), before);

    OnModal yes([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    // The closed box had the activation. The window must have it back before the key is sent, or
    // Delete wouldn't reach its shortcut.
    run.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(run.frame.get()));
    run.files()->setFocus();
    QTest::keyClick(run.files(), Qt::Key_Delete);
    QVERIFY(yes.done());
    // readme is still in the image but hidden by the filter; the reads below look at the disk
    // itself.
    QCOMPARE(itemTexts(run.files()), (QStringList{"big.com", "f2.txt"}));
    QCOMPARE(run.cpmFile(run.textImage(), "00f1.txt"), QByteArray("(not there)"));
    QCOMPARE(run.cpmFile(run.textImage(), "00f10.txt"), QByteArray("(not there)"));
    // The neighbour f2.txt is read as well, to show that the delete took nothing beyond the files
    // it named.
    QCOMPARE(run.cpmFile(run.textImage(), "00f2.txt").left(9), QByteArray("two two\r\n"));
}

// Making an image over one with files asks twice, and a No to the second question has to leave
// every byte in place. The first Yes covers the settings alone.
void TrustTest::newOverAnImageWithFilesAsksDefaultNo()
{
    Run run;
    MkfsWindow mkfs(run.world.ops, run.world.services, {}, run.frame.get());
    const QByteArray before = readFile(run.textImage());
    mkfs.presenter().setImagePath(run.textImage());
    // Index 1 is the definition right, as in the main window.
    mkfs.presenter().chooseFormat(1);
    run.world.prompter.answers = {true, false};
    QTest::mouseClick(control<QPushButton>(&mkfs, "BitBtn1"), Qt::LeftButton);
    // The count is of all files in the image: readme is among the five, though the main window's
    // filter would hide it.
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [check] Make file with this setting. Ok?; ask [Replace] text.img holds 5 files; "
                       "replace it?"));
    // The tone "no" records that the question was asked with No as its default.
    QCOMPARE(run.world.prompter.shown.last().tone, QStringLiteral("no"));
    QCOMPARE(readFile(run.textImage()), before);

    // A new name asks only the first question.
    run.world.prompter.shown.clear();
    run.world.prompter.answers = {true};
    mkfs.presenter().setImagePath(run.images + QStringLiteral("/new.img"));
    QTest::mouseClick(control<QPushButton>(&mkfs, "BitBtn1"), Qt::LeftButton);
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [check] Make file with this setting. Ok?; message [Message Box] Completed!"));
}

// Goes from the New window through its callback to the main window. The callback gets path and
// format, and opens the new image with the format that was chosen, so nothing has to be detected
// on an empty disk.
void TrustTest::newMakesTheChosenContainerType()
{
    Run run;
    QString shownPath;
    MkfsWindow mkfs(
        run.world.ops, run.world.services,
        [&](const QString& path, const QString& format) {
            shownPath = path;
            run.frame->presenter().showMadeImage(path, format);
        },
        run.frame.get());
    auto* types = control<QComboBox>(&mkfs, "ContainerCombo1");
    QCOMPARE(types->itemData(0).toString(), QStringLiteral("raw"));
    // The type is found by its data, not by a fixed row; findData gives -1 for an unknown one,
    // which the next check catches as well as row 0.
    const int dsk = types->findData(QStringLiteral("dsk"));
    QVERIFY(dsk > 0);
    types->setCurrentIndex(dsk);
    const QString image = run.images + QStringLiteral("/new.dsk");
    mkfs.presenter().setImagePath(image);
    mkfs.presenter().chooseFormat(1);
    run.world.prompter.answers = {true};
    QTest::mouseClick(control<QPushButton>(&mkfs, "BitBtn1"), Qt::LeftButton);
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("ask [check] Make file with this setting. Ok?; message [Message Box] Completed!"));
    // Reads the signature at the start of a CPC disk image: proof that the container was really
    // written and not merely the extension changed.
    QVERIFY(readFile(image).startsWith("MV - CPC"));
    QCOMPARE(shownPath, image);
    // The main window lists the new container as it lists any image.
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("right"));
    // The first 14 characters are the count and its comma; the free space behind them isn't the
    // matter here.
    QCOMPARE(run.find<QLabel>("StatusLabel1")->text().left(14), QStringLiteral("0 files shown,"));
}

// First the wording of a put that fails, through the scripted prompter, then the icons of the real
// boxes. The host file has the name of one already in the image, and that is what makes the put
// fail.
void TrustTest::messagesSayWhatWhyAndCarryAnIcon()
{
    Run run;
    run.open(run.textImage());
    writeFile(run.host + QStringLiteral("/f1.txt"), "host one");
    run.frame->presenter().showHostFolder(run.host);
    auto* hostFiles = run.find<QListWidget>("FileListBox1");
    hostFiles->findItems(QStringLiteral("f1.txt"), Qt::MatchExactly).first()->setSelected(true);
    run.action("imgPut1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [f1.txt] f1.txt was not put into text.img: can not create CP/M file (file already "
            "exists).\n\nThe image is as it was."));
    QCOMPARE(run.world.prompter.shown.first().tone, QStringLiteral("error"));
    QCOMPARE(run.note(), QStringLiteral("0 of 1 file put into text.img"));

    // The real box of an error carries the error icon, of a warning the warning icon.
    MessageBoxPrompter boxes(run.frame.get());
    QList<QMessageBox::Icon> icons;
    // Return closes the box through its default button, and only then does the call that opened it
    // come back.
    OnModal look([&](QWidget* modal) {
        icons.append(qobject_cast<QMessageBox*>(modal)->icon());
        QTest::keyClick(modal, Qt::Key_Return);
    });
    look.then([&](QWidget* modal) {
        icons.append(qobject_cast<QMessageBox*>(modal)->icon());
        QTest::keyClick(modal, Qt::Key_Return);
    });
    // The two calls block one after the other, so the icons are collected in this order.
    boxes.error(QStringLiteral("f1.txt"), QStringLiteral("failed"));
    boxes.warning(QStringLiteral("f1.txt"), QStringLiteral("careful"));
    QCOMPARE(icons, (QList<QMessageBox::Icon>{QMessageBox::Critical, QMessageBox::Warning}));
}

// The lock is checked at three places: the label and its words, the disabled commands, and a drop,
// which no disabled button can stop. Getting files stays possible.
void TrustTest::readOnlyImageShowsALockAndWritesNothing()
{
    Run run;
    QVERIFY(QFile::setPermissions(run.textImage(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = readFile(run.textImage());
    run.open(run.textImage());
    QVERIFY(run.frame->presenter().imageReadOnly());
    QVERIFY(run.find<QLabel>("ReadOnlyLabel1")->isVisibleTo(run.frame.get()));
    QCOMPARE(run.find<QLabel>("ReadOnlyLabel1")->toolTip(),
        QStringLiteral(
            "text.img is read-only: you may get and view its files, but not change them. Make the file "
            "writable to change it."));
    QVERIFY(!run.find<QPushButton>("BitBtn2")->isEnabled());
    // The file commands depend on the selection too. With a file selected, only the lock can be
    // what disables them.
    run.files()->setFocus();
    run.clickSelect({QStringLiteral("f1.txt")});
    for (const char* name : {"Delete2", "imgPut1", "Rename1", "Attributes1", "Undelete1"})
        QVERIFY2(!run.action(name)->isEnabled(), name);
    QVERIFY(run.action("imgGet1")->isEnabled());
    // A drop still reaches the list: it is refused in words, before anything is asked.
    writeFile(run.host + QStringLiteral("/new.txt"), "new");
    drop(run.files()->viewport(), {run.host + QStringLiteral("/new.txt")});
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "message [Message Box] text.img is read-only: nothing can be written to it.\n\nMake the "
            "file writable, or copy it, to change it."));
    // Compares the whole image, so a write that was begun and then refused would show.
    QCOMPARE(readFile(run.textImage()), before);
    // Another image that may be written turns the lock off again.
    run.open(run.binaryImage());
    run.world.prompter.choices = {};
    QVERIFY(!run.find<QLabel>("ReadOnlyLabel1")->isVisibleTo(run.frame.get()));
    QVERIFY(run.find<QPushButton>("BitBtn2")->isEnabled());
}

void TrustTest::imageChangedOrRemovedOutsideIsFollowed()
{
    Run run;
    run.open(run.textImage());
    // A second engine, apart from the window's own, plays the other program.
    ImageOperations ops;
    ops.paths = {};
    ops.paths.imageDiskdefsPath = Run::bytes(run.start.path(QStringLiteral("diskdefs")));
    writeFile(run.host + QStringLiteral("/late.com"), record('l'));
    QVERIFY(ops.putFile(Run::bytes(run.textImage()), "right",
                   Run::bytes(run.host + QStringLiteral("/late.com")), "late.com")
                .ok());
    // The news of the change arrives through the event loop, so the check is repeated while events
    // are handled instead of being made once.
    QTRY_VERIFY(itemTexts(run.files()).contains(QStringLiteral("late.com")));

    QVERIFY(QFile::remove(run.textImage()));
    QTRY_VERIFY(run.warning()->isVisibleTo(run.frame.get()));
    QCOMPARE(
        run.warning()->text(), QStringLiteral("text.img is gone: another program removed or renamed it."));
    // The old list is emptied along with the warning, so no file can be chosen that is no longer
    // there.
    QCOMPARE(run.files()->count(), 0);
    // Both changes are followed without a question or a message box.
    QCOMPARE(describe(run.world.prompter.shown), QString());
}

// Between two files, another program puts a file that sorts first, and the event loop
// runs (as under the progress dialog), so that the watch reports it.
class ChangingProgress final : public Progress {
public:
    std::function<void()> atFirstStep;
    void begin(const QString&, int) override { }
    // done is 1 when one file has been dealt with and the next is still to come, which is the
    // moment the test needs. An empty atFirstStep is skipped.
    bool step(int done, const QString&) override
    {
        if (done == 1 && atFirstStep)
            atFirstStep();
        return true;
    }
    void end() override { }
};

// Guards against deleting by row number. big.com and f2.txt are rows 0 and 2 at the start. After
// big.com is gone and aaa.com and aab.com have come in, the rows are aaa.com, aab.com, f1.txt,
// f2.txt, so row 2 would hit f1.txt.
void TrustTest::aChangeDuringADeleteDoesNotMoveItsRows()
{
    Run run;
    ChangingProgress progress;
    run.frame->setProgress(&progress);
    run.open(run.textImage());
    ImageOperations ops;
    ops.paths = {};
    ops.paths.imageDiskdefsPath = Run::bytes(run.start.path(QStringLiteral("diskdefs")));
    writeFile(run.host + QStringLiteral("/aaa.com"), record('x'));
    progress.atFirstStep = [&] {
        // Two files, not one: the first merely fills the place of the deleted big.com, and the
        // second is what shifts the rows after it.
        for (const char* name : {"aaa.com", "aab.com"})
            QVERIFY(ops.putFile(Run::bytes(run.textImage()), "right",
                           Run::bytes(run.host + QStringLiteral("/aaa.com")), name)
                        .ok());
        // Keeps the event loop running for 300 ms, long enough for the watch to report while the
        // delete is still under way.
        QTest::qWait(300);
    };
    // Rows 0 and 2; once two files sort in before them, row 2 would be another file.
    run.clickSelect({QStringLiteral("big.com"), QStringLiteral("f2.txt")});
    run.world.prompter.answers = {true};
    run.action("Delete1")->trigger();
    QCOMPARE(run.cpmFile(run.textImage(), "00big.com"), QByteArray("(not there)"));
    QCOMPARE(run.cpmFile(run.textImage(), "00f2.txt"), QByteArray("(not there)"));
    // The file a stale row number would have deleted.
    QCOMPARE(run.cpmFile(run.textImage(), "00f1.txt").left(4), QByteArray("one\r"));
    QCOMPARE(run.cpmFile(run.textImage(), "00aab.com"), record('x'));
    // The refresh may come after the delete has returned, so the list is given time.
    QTRY_COMPARE(itemTexts(run.files()), (QStringList{"aaa.com", "aab.com", "f1.txt", "f10.txt"}));
}

void TrustTest::statusSaysWhatTheFiltersHide()
{
    Run run;
    run.open(run.textImage());
    auto* status = run.find<QLabel>("StatusLabel1");
    // *.* leaves out the file without an extension, and says so.
    QCOMPARE(status->text(),
        QStringLiteral(
            "4 files shown (1 without an extension hidden by *.* (filter * shows them)), 8 kB used, "
            "233 kB free, 59 directory entries free, right"));
    auto* filter = run.find<QComboBox>("ComboBox1");
    filter->setEditText(QStringLiteral("*"));
    QCOMPARE(status->text(),
        QStringLiteral("5 files shown, 8 kB used, 233 kB free, 59 directory entries free, right"));
    // The filter changes only the first part: big.com is shown and four are hidden, while the used
    // and free space stay those of the whole disk.
    filter->setEditText(QStringLiteral("*.com"));
    QCOMPARE(status->text(),
        QStringLiteral(
            "1 file shown (4 hidden by the filter *.com), 8 kB used, 233 kB free, 59 directory entries "
            "free, right"));
}

void TrustTest::userAreaStartsOverOnEachImage()
{
    Run run;
    run.open(run.textImage());
    auto* areas = run.find<QComboBox>("UserComboBox1");
    // The files are in user area 0, so area 3 shows an empty list.
    areas->setCurrentIndex(areas->findText(QStringLiteral("3")));
    QCOMPARE(run.files()->count(), 0);
    // Takes the first candidate, right, as detection isn't sure of this image.
    run.world.prompter.choices = {0};
    run.open(run.binaryImage());
    // Had area 3 been carried over, the new image would look empty. The presenter says "all areas"
    // as -1.
    QCOMPARE(areas->currentText(), QStringLiteral("All"));
    QCOMPARE(run.frame->presenter().userArea(), -1);
    QCOMPARE(itemTexts(run.files()), QStringList{"prog.com"});
}

void TrustTest::realPathFieldTakesNoTypingAndDialogsSayWhatTheyChoose()
{
    Run run;
    run.open(run.textImage());
    auto* field = run.find<QLineEdit>("Edit1");
    QVERIFY(field->isReadOnly());
    field->setFocus();
    // Both keys go to a field with the focus; a field that took typing would end in "xyz" or lose
    // a letter.
    QTest::keyClicks(field, QStringLiteral("xyz"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), run.textImage());
    QCOMPARE(field->accessibleName(), QStringLiteral("Image file"));

    // The New window's dialogs say what they choose.
    MkfsWindow mkfs(run.world.ops, run.world.services, {}, run.frame.get());
    QTest::mouseClick(control<QPushButton>(&mkfs, "Button1"), Qt::LeftButton);
    // The captions run one behind the object names: Button3 chooses boot file 2, and Button4,
    // checked in another test, boot file 3.
    QTest::mouseClick(control<QPushButton>(&mkfs, "Button3"), Qt::LeftButton);
    QCOMPARE(run.world.chooser.asked.size(), 2);
    QCOMPARE(run.world.chooser.asked.at(0).title, QStringLiteral("New image file"));
    QCOMPARE(run.world.chooser.asked.at(1).title, QStringLiteral("Boot file 2"));
    auto* mkfsField = control<QLineEdit>(&mkfs, "Edit1");
    QVERIFY(mkfsField->isReadOnly());
}

void TrustTest::hostListDragsAndTakesDrops()
{
    Run run;
    run.open(run.textImage());
    // The drag-out's scratch folder is not among the host folders, while it exists.
    QDir().mkpath(run.scratch->path());
    run.frame->presenter().showHostFolder(run.start.path());
    QStringList folders;
    auto* tree = run.find<QTreeWidget>("DirectoryListBox1");
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
        folders.append((*it)->text(0));
    QVERIFY2(!folders.contains(QStringLiteral("Brindle_tmp")), qPrintable(folders.join(QLatin1Char(','))));
    // The control for the check before: it shows that the tree was filled at all.
    QVERIFY(folders.contains(QStringLiteral("host")));

    // A file dropped on the host list is copied into the host folder; one there already is asked for.
    run.frame->presenter().showHostFolder(run.host);
    const QString elsewhere = run.start.makeFolder(QStringLiteral("elsewhere"));
    writeFile(elsewhere + QStringLiteral("/a.txt"), "new a");
    writeFile(elsewhere + QStringLiteral("/b.txt"), "new b");
    writeFile(run.host + QStringLiteral("/b.txt"), "old b");
    // One answer suffices, since only b.txt is there already; a.txt is copied without a question.
    run.world.prompter.answers = {false};
    auto* hostFiles = run.find<QListWidget>("FileListBox1");
    drop(hostFiles->viewport(), {elsewhere + QStringLiteral("/a.txt"), elsewhere + QStringLiteral("/b.txt")});
    QCOMPARE(describe(run.world.prompter.shown), QStringLiteral("ask [b.txt] Overwrite?"));
    QCOMPARE(readFile(run.host + QStringLiteral("/a.txt")), QByteArray("new a"));
    QCOMPARE(readFile(run.host + QStringLiteral("/b.txt")), QByteArray("old b"));
    QCOMPARE(itemTexts(hostFiles), (QStringList{"a.txt", "b.txt"}));

    // Dragged from the host list, the files go as their paths: the image list puts them.
    hostFiles->item(0)->setSelected(true);
    // The data is taken straight from the model, without starting a drag, which would block until
    // the mouse let go.
    const QModelIndexList rows{hostFiles->model()->index(0, 0)};
    std::unique_ptr<QMimeData> data(hostFiles->model()->mimeData(rows));
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(run.host + QStringLiteral("/a.txt"))});
    // Gives the same path to the image list, so the two halves of a drag are checked as one way.
    drop(run.files()->viewport(), {data->urls().first().toLocalFile()});
    QCOMPARE(run.cpmFile(run.textImage(), "00a.txt").left(5), QByteArray("new a"));
}

void TrustTest::renameAndAttributesFromTheMenus()
{
    Run run;
    run.open(run.textImage());
    run.files()->setFocus();
    run.clickSelect({QStringLiteral("f1.txt")});
    run.world.prompter.texts = {QStringLiteral("first.txt")};
    QVERIFY(run.action("Rename1")->isEnabled());
    QTest::keyClick(run.files(), Qt::Key_F2);
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral("text [Rename] New name for f1.txt (\"3:name\" moves it to user area 3): [f1.txt]"));
    // first.txt comes after f10.txt: digits sort before letters.
    QCOMPARE(itemTexts(run.files()), (QStringList{"big.com", "f2.txt", "f10.txt", "first.txt"}));
    QCOMPARE(run.cpmFile(run.textImage(), "00first.txt").left(5), QByteArray("one\r\n"));
    QCOMPARE(run.note(), QStringLiteral("f1.txt renamed to first.txt"));

    // A name the rules refuse is said, and nothing changes.
    run.world.prompter.shown.clear();
    run.clickSelect({QStringLiteral("f2.txt")});
    run.world.prompter.texts = {QStringLiteral("a<b.txt")};
    run.action("Rename1")->trigger();
    // The prompt for the name and then the error.
    QCOMPARE(run.world.prompter.shown.size(), 2);
    QCOMPARE(run.world.prompter.shown.at(1).tone, QStringLiteral("error"));
    QCOMPARE(run.world.prompter.shown.at(1).text,
        QStringLiteral(
            "f2.txt was not renamed to a<b.txt: illegal CP/M filename.\n\nThe image is as it was."));
    // A name longer than the directory keeps is cut, and the note says how it is stored.
    run.clickSelect({QStringLiteral("f2.txt")});
    // The eight characters of TOOLONGN are all that is kept; what follows them, the extension with
    // it, is lost.
    run.world.prompter.texts = {QStringLiteral("toolongname.txt")};
    run.action("Rename1")->trigger();
    QCOMPARE(run.note(), QStringLiteral("f2.txt renamed to toolongname.txt, stored as TOOLONGN"));
    // The name rules cut a name of more than eight characters before its extension too.
    QCOMPARE(run.cpmFile(run.textImage(), "00toolongn").left(9), QByteArray("two two\r\n"));
    // The renamed file has no extension now, so *.* would hide it and it couldn't be clicked.
    run.find<QComboBox>("ComboBox1")->setEditText(QStringLiteral("*"));

    // Attributes: the boxes start as the first file has them; ticked ones are set on all.
    run.world.prompter.shown.clear();
    run.clickSelect({QStringLiteral("toolongn"), QStringLiteral("big.com")});
    // One value for each box, in the order the prompt lists them: R/O, SYS, ARC and F1 to F4.
    run.world.prompter.flags = {std::vector<bool>{true, true, false, false, false, false, false}};
    run.action("Attributes1")->trigger();
    QCOMPARE(describe(run.world.prompter.shown),
        QStringLiteral(
            "flags [Attributes] Attributes of 2 files in text.img: [ ] Read-only (R/O)|[ ] System, "
            "hidden from DIR (SYS)|[ ] Archived (ARC)|[ ] F1|[ ] F2|[ ] F3|[ ] F4"));
    run.action("Details1")->trigger();
    QCOMPARE(run.detailColumn(0), (QStringList{"big.com", "f10.txt", "first.txt", "readme", "toolongn"}));
    // The three files that weren't selected stay without attributes.
    QCOMPARE(run.detailColumn(5), (QStringList{"R/O SYS", "", "", "", "R/O SYS"}));
    // Cleared again on one of them.
    run.details()->clearSelection();
    run.details()->topLevelItem(0)->setSelected(true);
    // Row 0 is big.com. Unticking R/O clears it and the ticked SYS stays, so the boxes set the
    // whole state rather than adding to it.
    run.world.prompter.flags = {std::vector<bool>{false, true, false, false, false, false, false}};
    run.action("Attributes1")->trigger();
    QCOMPARE(run.detailColumn(5), (QStringList{"SYS", "", "", "", "R/O SYS"}));
}

// Copies raw to raw, the one case in which both files can be compared byte by byte. The second
// part repeats it onto a name that is taken, and the file there has to survive.
void TrustTest::convertCopiesIntoAnotherContainer()
{
    Run run;
    run.open(run.textImage());
    const QString out = run.host + QStringLiteral("/copy.img");
    // Choice 0 is raw, the first type the text lists.
    run.world.prompter.choices = {0};
    run.world.chooser.answers = {out};
    run.action("Convert1")->trigger();
    QCOMPARE(run.world.prompter.shown.size(), 2);
    QVERIFY2(run.world.prompter.shown.at(0).text.startsWith(
                 QStringLiteral("Copy text.img into a new image of this container type: raw|")),
        qPrintable(run.world.prompter.shown.at(0).text));
    QCOMPARE(run.world.chooser.asked.last().title, QStringLiteral("Convert text.img to"));
    QCOMPARE(run.world.prompter.shown.at(1),
        (Shown{QStringLiteral("message"), QStringLiteral("Convert"),
            QStringLiteral("text.img was copied to %1 (raw); every file reads the same in both.").arg(out)}));
    QCOMPARE(readFile(out), readFile(run.textImage()));
    // The copy was put into the host folder, and its list shows it without being told to refresh.
    QVERIFY(itemTexts(run.find<QListWidget>("FileListBox1")).contains(QStringLiteral("copy.img")));

    // An existing file is never replaced.
    run.world.prompter.shown.clear();
    run.world.prompter.choices = {0};
    run.world.chooser.answers = {out};
    // Puts other content in the place of the first copy, so that a second conversion would be
    // noticed even though it would write the same image.
    writeFile(out, "keep me");
    run.action("Convert1")->trigger();
    QCOMPARE(run.world.prompter.shown.last().tone, QStringLiteral("error"));
    QCOMPARE(readFile(out), QByteArray("keep me"));
}

void TrustTest::layoutIsRememberedAndFitsTheScreen()
{
    const QString ini = QDir::tempPath() + QStringLiteral("/brindle-layout-test.ini");
    // Removed first as well as last: an aborted run could have left a file whose values would pass
    // for saved ones.
    QFile::remove(ini);
    QList<int> wantedSizes;
    {
        Run run;
        auto* splitter = run.find<QSplitter>("ImageSplitter1");
        // The format list takes the smaller part; the files the rest.
        QVERIFY(splitter->sizes().at(0) < splitter->sizes().at(1));
        // A window as the program first shows it fits the screen.
        MainWindow fresh(run.world.ops, run.world.services, *run.scratch);
        const QSize screen = fresh.screen()->availableGeometry().size();
        QVERIFY(fresh.width() <= screen.width() && fresh.height() <= screen.height());
        // Its least size leaves room at a scale factor of 2 on a screen of 1280 by 800.
        QVERIFY(run.frame->minimumSizeHint().width() <= 640);
        // Half of 1280 by 800 is 640 by 400, the room a screen of that size has at a factor of 2.
        QVERIFY(run.frame->minimumSizeHint().height() <= 400);
        run.frame->resize(950, 600);
        splitter->setSizes({300, 450});
        // setSizes only gives proportions, which the splitter fits to its real width. What it made
        // of 300 and 450 is read back and compared later.
        wantedSizes = splitter->sizes();
        run.action("Details1")->setChecked(true);
        run.action("KeepDates1")->setChecked(true);
        QSettings settings(ini, QSettings::IniFormat);
        // The end of this block destroys settings, which writes the file, before the second window
        // reads it through an object of its own.
        run.frame->saveLayout(settings);
    }
    Run again;
    QSettings settings(ini, QSettings::IniFormat);
    again.frame->restoreLayout(settings);
    QCOMPARE(again.frame->size(), QSize(950, 600));
    QCOMPARE(again.find<QSplitter>("ImageSplitter1")->sizes(), wantedSizes);
    QVERIFY(wantedSizes.at(0) != 210);
    QVERIFY(again.action("Details1")->isChecked());
    QVERIFY(again.frame->presenter().keepDates());
    QFile::remove(ini);
}

void TrustTest::getKeepsTheDisksDatesWhenAsked()
{
    // Only a disk with stamps has dates to keep: a CP/M 3 definition with a fresh image.
    Run run;
    // Replaces the three definitions by one with the same geometry. It must come before makeImage,
    // which reads this file.
    writeFile(run.start.path(QStringLiteral("diskdefs")),
        sizedDefinition("right", 1024, 2).replace("os 2.2", "os 3"));
    const QString image = run.images + QStringLiteral("/stamped.img");
    // makeImage returns an error text or nothing, so "not" here means that it worked.
    QVERIFY(!makeImage(run.start.path(QStringLiteral("diskdefs")), image, QStringLiteral("right"),
        {{QStringLiteral("dated.txt"), text("dated", 4)}}));
    run.open(image);
    run.action("Details1")->trigger();
    run.details()->topLevelItem(0)->setSelected(true);
    run.action("KeepDates1")->trigger();
    QVERIFY(run.frame->presenter().keepDates());
    run.action("imgGet1")->trigger();
    // Keeping the dates brings no question of its own.
    QCOMPARE(describe(run.world.prompter.shown), QString());
    const QString got = run.host + QStringLiteral("/dated.txt");
    QCOMPARE(readFile(got).left(7), QByteArray("dated\r\n"));
}

void TrustTest::viewerOpensAProgramInHex()
{
    QCOMPARE(ViewerText::looksBinary({'H', 'i', '\r', '\n', 0x1a, 0x1a}), false);
    // The bytes before the first 0x1a decide: 0xc3 and 0x00 aren't text, whatever follows.
    QCOMPARE(ViewerText::looksBinary({0xc3, 0x00, 0x01, 0x1a, 'a'}), true);
    // 3000 bytes without any end mark: a program needn't contain one to be recognised.
    std::vector<std::uint8_t> program(3000, 0xcd);
    QCOMPARE(ViewerText::looksBinary(program), true);
    std::vector<std::uint8_t> text(3000, 'x');
    text[5] = 0x1a; // text cut early is still text
    QCOMPARE(ViewerText::looksBinary(text), false);

    Run run;
    run.world.prompter.choices = {0};
    // Detection isn't sure here; the choice scripted above takes right, under which prog.com is
    // listed.
    run.open(run.binaryImage());
    run.clickSelect({QStringLiteral("prog.com")});
    run.action("ViewFile1")->trigger();
    QVERIFY(run.frame->viewerWindow() != nullptr);
    QVERIFY(control<QRadioButton>(run.frame->viewerWindow(), "RadioButton2")->isChecked());
    run.frame->viewerWindow()->close();
    run.open(run.textImage());
    run.clickSelect({QStringLiteral("f2.txt")});
    run.action("ViewFile1")->trigger();
    // The first viewer was closed, so the check waits for the one the second command opens. It
    // starts in the text view, which shows that the hex view isn't simply kept from last time.
    QTRY_VERIFY(run.frame->viewerWindow() != nullptr);
    QVERIFY(control<QRadioButton>(run.frame->viewerWindow(), "RadioButton1")->isChecked());
}

void TrustTest::aMissingBrowserIsSaid()
{
    Run run;
    // The opener still records the address but reports a failure, as a system without a browser
    // would.
    run.world.opener.failing = true;
    QTest::keyClick(run.frame.get(), Qt::Key_F1);
    QCOMPARE(run.world.opener.opened.size(), 1);
    QCOMPARE(run.world.prompter.shown.size(), 1);
    QCOMPARE(run.world.prompter.shown.first().tone, QStringLiteral("warning"));
    // The expected text is built from the recorded address, so message and attempt are known to
    // name the same one.
    QCOMPARE(run.world.prompter.shown.first().text,
        QStringLiteral("No web browser could be started for %1.\n\nOpen the address in a browser by hand.")
            .arg(run.world.opener.opened.first().toString()));
    // The about box has its own route to the opener and must report a failure too; it gets the
    // same prompter, so its message is the second in the log.
    AboutPresenter about(run.world.opener, &run.world.prompter);
    about.openLicence();
    QCOMPARE(run.world.prompter.shown.size(), 2);
    QVERIFY(
        run.world.prompter.shown.last().text.startsWith(QStringLiteral("Nothing could be started to show ")));
}

// The & marks the key for Alt. A caption such as "(&G)" says nothing when read aloud, so the
// action in words is kept in the accessible name, and the table has both.
void TrustTest::controlsSayTheirActionInWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("Get") << "BitBtn1"
                         << "(&G)"
                         << "Copy the selected files into the host folder";
    QTest::newRow("Put") << "BitBtn2"
                         << "(&P)"
                         << "Copy the selected host files into the image";
    QTest::newRow("New") << "BitBtn4"
                         << "New(&N)"
                         << "Make a new disk image";
    QTest::newRow("Exit") << "BitBtn3"
                          << "eXit(&X)"
                          << "Close the program";
    QTest::newRow("Select") << "Button1"
                            << "Select"
                            << "Choose the disk image file to open";
}

void TrustTest::controlsSayTheirActionInWords()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, accessible);
    Run run;
    auto* button = run.frame->findChild<QPushButton*>(name);
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->accessibleName(), accessible);
    QVERIFY(!button->toolTip().isEmpty());
    // The New window's boot buttons keep their digits and say what they do.
    MkfsWindow mkfs(run.world.ops, run.world.services, {}, run.frame.get());
    auto* boot = control<QPushButton>(&mkfs, "Button4");
    QCOMPARE(boot->text(), QStringLiteral("3"));
    QCOMPARE(boot->accessibleName(), QStringLiteral("Choose boot file 3"));
    QCOMPARE(control<QCheckBox>(&mkfs, "CheckBox1")->text(), QStringLiteral("whole capacity size"));
    QVERIFY(!control<QCheckBox>(&mkfs, "CheckBox1")->toolTip().isEmpty());
}

// Each row has the object name, the caption with its mnemonic and the shortcut. The dots mark
// commands that ask for something before they act; Refresh has none.
void TrustTest::menusReachTheEngine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("Refresh") << "Refresh1"
                             << "&Refresh" << QKeySequence(Qt::Key_F5);
    QTest::newRow("Rename") << "Rename1"
                            << "Re&name..." << QKeySequence(Qt::Key_F2);
    QTest::newRow("Attributes") << "Attributes1"
                                << "&Attributes..." << QKeySequence(Qt::ALT | Qt::Key_Return);
    QTest::newRow("Undelete") << "Undelete1"
                              << "&Undelete..." << QKeySequence(Qt::CTRL | Qt::Key_U);
    QTest::newRow("Check") << "CheckRepair1"
                           << "&Check and repair..." << QKeySequence(Qt::CTRL | Qt::Key_K);
    QTest::newRow("Convert") << "Convert1"
                             << "Con&vert..." << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
}

void TrustTest::menusReachTheEngine()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    Run run;
    auto* action = run.frame->findChild<QAction*>(name);
    QVERIFY(action != nullptr);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcut(), shortcut);
    QVERIFY(!action->toolTip().isEmpty());
    // In the Image menu; the file commands in the file list's context menu as well.
    QVERIFY(run.find<QMenu>("Image1")->actions().contains(action));
    if (name == QStringLiteral("Rename1") || name == QStringLiteral("Attributes1"))
        QVERIFY(run.find<QMenu>("PopupMenu1")->actions().contains(action));
}

// Saves pictures of the windows in use, with enough checks to know that each shows what its file
// name says. Dialogs that would change the image are left by Escape, so the later pictures still
// show the same five files.
void TrustTest::screenshots()
{
    Run run(true);
    run.world.prompter.choices = {};
    // The chooser of an image detection is not sure of.
    OnModal chooser([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("ChoiceDialog1"));
        QCOMPARE(modal->windowTitle(), QStringLiteral("Choose the format"));
        saveScreenshot(modal, QStringLiteral("format-chooser.png"));
        auto* list = control<QListWidget>(modal, "ChoiceList1");
        QCOMPARE(list->count(), 2);
        // Selects the best candidate explicitly before Return takes it, so the result doesn't
        // depend on which row was current.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::keyClick(list, Qt::Key_Return);
    });
    run.open(run.binaryImage());
    QVERIFY(chooser.done());
    QCOMPARE(run.frame->presenter().currentFormat(), std::string("right"));

    run.open(run.textImage());
    run.action("Details1")->trigger();
    saveScreenshot(run.frame.get(), QStringLiteral("main-details.png"));

    run.details()->clearSelection();
    // Row 2 is f2.txt in name order; the rename and the attributes below both act on it.
    run.details()->topLevelItem(2)->setSelected(true);
    OnModal rename([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("TextDialog1"));
        saveScreenshot(modal, QStringLiteral("rename.png"));
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    run.action("Rename1")->trigger();
    QVERIFY(rename.done());
    OnModal attributes([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("FlagsDialog1"));
        saveScreenshot(modal, QStringLiteral("attributes.png"));
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    run.action("Attributes1")->trigger();
    QVERIFY(attributes.done());
    OnModal convert([&](QWidget* modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("ChoiceDialog1"));
        saveScreenshot(modal, QStringLiteral("convert.png"));
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    run.action("Convert1")->trigger();
    QVERIFY(convert.done());
    OnModal check([&](QWidget* modal) {
        // Undelete opens the window of the check, so the class is tested here instead of an object
        // name.
        QVERIFY(qobject_cast<CheckWindow*>(modal) != nullptr);
        saveScreenshot(modal, QStringLiteral("check-undelete.png"));
        qobject_cast<QDialog*>(modal)->reject();
    });
    run.action("Undelete1")->trigger();
    QVERIFY(check.done());

    // An error box: a put over a file of the same name.
    writeFile(run.host + QStringLiteral("/f1.txt"), "host one");
    run.frame->presenter().showHostFolder(run.host);
    // f1.txt is the only file in the host folder, hence row 0.
    run.find<QListWidget>("FileListBox1")->item(0)->setSelected(true);
    OnModal error([&](QWidget* modal) {
        QCOMPARE(qobject_cast<QMessageBox*>(modal)->icon(), QMessageBox::Critical);
        saveScreenshot(modal, QStringLiteral("error.png"));
        QTest::keyClick(modal, Qt::Key_Return);
    });
    run.action("imgPut1")->trigger();
    QVERIFY(error.done());

    // A read-only image, with a format chosen by hand that does not fit.
    QVERIFY(QFile::setPermissions(run.textImage(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The permissions changed while the image was open; reading it again brings up the lock before
    // the picture is taken.
    run.action("Refresh1")->trigger();
    QListWidget* formats = run.find<QListWidget>("ListBox1");
    QTest::mouseClick(
        formats->viewport(), Qt::LeftButton, {}, formats->visualItemRect(formats->item(0)).center());
    QVERIFY(run.find<QLabel>("ReadOnlyLabel1")->isVisibleTo(run.frame.get()));
    saveScreenshot(run.frame.get(), QStringLiteral("readonly.png"));
}

// Makes the QApplication the widgets need and runs the slots in the order they are declared. The
// moc file is included below because the class with Q_OBJECT is defined in this source and not in
// a header.
QTEST_MAIN(TrustTest)
#include "tst_trust.moc"
