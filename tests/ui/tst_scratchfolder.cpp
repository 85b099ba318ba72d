// The scratch folder of the drag-out: made private, refused when someone else could
// redirect it, and emptied only of our own copies.
#include "ScratchFolder.h"

#include "UiHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace brindle::ui;
using namespace brindle::ui::test;

namespace {

// Runs ScratchFolder against real folders inside a QTemporaryDir and judges it from outside: by
// the mode lstat reports, by which files are left, and by the exact text of a refusal. A test
// constructs the object with a path and lets prepare() decide whether the place may be used;
// keep() and clear() come after a prepare() that gave no refusal. holds() is checked on path texts
// alone, fed from its table of rows.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    // lstat describes a link itself, where stat would describe its target. A path that is not
    // there gives 0.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Leaves out the file type and keeps the twelve mode bits, so a private folder gives exactly
    // 0700.
    return st.st_mode & 07777;
}

// One wording serves a link, a plain file and another user's folder, so both refusal tests compare
// with it.
QString refusal(const QString& path)
{
    return QStringLiteral("The scratch folder ") + path
        + QStringLiteral(" is not used: it is a symbolic link, not a folder, or belongs to "
                         "another user. Remove it and drag again.");
}

} // namespace

class ScratchFolderTest : public QObject {
    Q_OBJECT

private slots:
    void prepare_data();
    void prepare();
    void anotherUsersFolderIsRefused();
    void clearRemovesOnlyOurCopies();
    void folderNeverUsedIsLeftAlone();
    void holds_data();
    void holds();
};

void ScratchFolderTest::prepare_data()
{
    QTest::addColumn<QString>("before"); // what is at the folder's place beforehand
    QTest::addColumn<bool>("usable");
    // "nothing" matches no branch in prepare(), so the path stays free.
    QTest::newRow("nothing: made, private") << "nothing" << true;
    QTest::newRow("own folder open to all: made private") << "open folder" << true;
    QTest::newRow("symbolic link to a folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
}

void ScratchFolderTest::prepare()
{
    QFETCH(QString, before);
    QFETCH(bool, usable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindle_tmp"));
    const QString target = dir.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    if (before == QLatin1String("open folder")) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0777);
    } else if (before == QLatin1String("link")) {
        QVERIFY(QFile::link(target, path));
    } else if (before == QLatin1String("file")) {
        writeFile(path, "not a folder");
    }

    // Taken before prepare(), so that a chmod that went through the link to the target would show
    // in the last comparison.
    const mode_t targetBefore = modeOf(target);

    ScratchFolder scratch(path);
    const std::optional<QString> why = scratch.prepare();
    if (usable) {
        QCOMPARE(why, std::nullopt);
        QCOMPARE(modeOf(path), mode_t(0700));
    } else {
        // Without a refusal value_or gives an empty string, so the comparison fails and prints
        // both texts.
        QCOMPARE(why.value_or(QString()), refusal(path));
    }
    // Whatever a link points to is not touched.
    QCOMPARE(modeOf(target), targetBefore);
}

void ScratchFolderTest::anotherUsersFolderIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindle_tmp"));
    QDir().mkpath(path);
    // Only root gives a folder away; nobody's own chown to nobody would give it to itself.
    if (::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        QSKIP("giving a folder to another user needs root");
    ScratchFolder scratch(path);
    QCOMPARE(scratch.prepare().value_or(QString()), refusal(path));
}

void ScratchFolderTest::clearRemovesOnlyOurCopies()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindle_tmp"));
    ScratchFolder scratch(path);
    QCOMPARE(scratch.prepare(), std::nullopt);
    writeFile(scratch.copyPath(QStringLiteral("copy.com")), "copy");
    writeFile(scratch.copyPath(QStringLiteral("mine.txt")), "the user's own");
    // Only copy.com is named here, and that is what lets clear() tell it from mine.txt beside it.
    scratch.keep({scratch.copyPath(QStringLiteral("copy.com"))});
    scratch.clear();
    QVERIFY(!QFileInfo::exists(scratch.copyPath(QStringLiteral("copy.com"))));
    QCOMPARE(readFile(scratch.copyPath(QStringLiteral("mine.txt"))), QByteArray("the user's own"));

    // Emptied of everything, the folder itself goes at the end.
    QFile::remove(scratch.copyPath(QStringLiteral("mine.txt")));
    QCOMPARE(scratch.prepare(), std::nullopt);
    scratch.clear();
    QVERIFY(!QFileInfo::exists(path));
}

void ScratchFolderTest::folderNeverUsedIsLeftAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindle_tmp"));
    QDir().mkpath(path);
    {
        // The inner scope runs the destructor before the check, with prepare() never called.
        ScratchFolder scratch(path);
    }
    QVERIFY(QFileInfo(path).isDir());
}

void ScratchFolderTest::holds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("held");
    QTest::newRow("a copy") << "/work/Brindle_tmp/hello.com" << true;
    QTest::newRow("below a subfolder") << "/work/Brindle_tmp/sub/hello.com" << false;
    // Starts with the same text as the folder, so a prefix test without the slash would wrongly
    // hold it.
    QTest::newRow("a folder with a longer name") << "/work/Brindle_tmpx/hello.com" << false;
    // Names the same place to the file system, but the doubled slash makes it a different text,
    // and the answer is no.
    QTest::newRow("written another way") << "/work//Brindle_tmp/hello.com" << false;
    QTest::newRow("the folder itself") << "/work/Brindle_tmp" << false;
}

void ScratchFolderTest::holds()
{
    QFETCH(QString, path);
    QFETCH(bool, held);
    const ScratchFolder scratch(QStringLiteral("/work/Brindle_tmp"));
    QCOMPARE(scratch.holds(path), held);
}

QTEST_MAIN(ScratchFolderTest)
#include "tst_scratchfolder.moc"
