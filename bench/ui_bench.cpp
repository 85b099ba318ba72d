// Benchmarks of the desktop program, offscreen: opening an image of 2048 files and showing
// it in the details view (the formats read, the list, the details, the status bar, one
// repaint), and the disk map of an 8 MB disk (the map read from the image and drawn).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "DiskMapWindow.h"
#include "MainWindow.h"
#include "ScratchFolder.h"
#include "fixtures.h"
#include "image_builder.h"

namespace brindle::bench {
namespace {

// 8 MB: 512 tracks of 32 × 512 bytes, 2 KB blocks (4088 after the boot track), 2048 entries.
const char* kDefinition =
    "diskdef uibench-8m\n  seclen 512\n  tracks 512\n  sectrk 32\n  blocksize 2048\n  maxdir 2048\n"
    "  skew 1\n  boottrk 1\n  os 2.2\n  trackorder linear\nend\n";
constexpr int kFiles = 2048;

class QuietPrompter final : public ui::Prompter {
public:
    void message(const QString&, const QString& text) override {
        throw std::runtime_error("message: " + text.toStdString());
    }
    bool ask(const QString&, const QString&) override { return true; }
};

class NoChooser final : public ui::FileChooser {
public:
    std::optional<QString> chooseFile(const ui::FileChoice&) override { return std::nullopt; }
};

class NoOpener final : public ui::UrlOpener {
public:
    void open(const QUrl&) override {}
};

// One program run on two copies of the full 8 MB image, so that each open is a new image.
struct Program {
    test::TempDir dir;
    std::string images[2];
    ImageOperations ops;
    QuietPrompter prompter;
    NoChooser chooser;
    NoOpener opener;
    ui::Services services{prompter, chooser, opener, [](int) {}};
    std::unique_ptr<ui::ScratchFolder> scratch;
    std::unique_ptr<ui::MainWindow> frame;

    Program() {
        const std::string defs = dir.file("diskdefs");
        std::ofstream(defs) << kDefinition;
        ops.paths = {};
        ops.paths.imageDiskdefsPath = defs;
        auto geometry = readDiskDefinition({defs}, "uibench-8m");
        check(geometry.status(), "definition");
        for (int i = 0; i < 2; ++i) {
            images[i] = dir.file("full" + std::to_string(i) + ".img");
            check(ops.makeFileSystem(images[i], "uibench-8m", {}), "mkfs");
            fillDirectory(images[i], *geometry, kFiles);
        }
        scratch = std::make_unique<ui::ScratchFolder>(QString::fromStdString(dir.file("scratch")));
        frame = std::make_unique<ui::MainWindow>(ops, services, *scratch);
        frame->findChild<QAction*>(QStringLiteral("Details1"))->trigger();
        frame->resize(1100, 600);
        frame->show();
    }
};

Program& program() {
    static Program p;
    return p;
}

void BM_OpenImageInDetailsView(benchmark::State& state) {
    Program& p = program();
    int next = 0;
    for (auto _ : state) {
        p.frame->presenter().setImagePath(QString::fromStdString(p.images[next]));
        p.frame->repaint();
        next = 1 - next;
    }
    if (p.frame->presenter().imageFiles().size() != std::size_t(kFiles))
        state.SkipWithError("the list is not the whole directory");
}
BENCHMARK(BM_OpenImageInDetailsView)->Unit(benchmark::kMillisecond);

void BM_DiskMapOf8MegabyteDisk(benchmark::State& state) {
    Program& p = program();
    p.frame->presenter().setImagePath(QString::fromStdString(p.images[0]));
    p.frame->findChild<QAction*>(QStringLiteral("DiskMap1"))->trigger();
    ui::DiskMapWindow* window = p.frame->diskMapWindow();
    for (auto _ : state) {
        p.frame->presenter().showDiskMap();
        window->repaint();
    }
    if (window->view()->cellCount() != 4088 + 8) state.SkipWithError("the map does not cover the disk");
    window->close();
    QApplication::processEvents();
}
BENCHMARK(BM_DiskMapOf8MegabyteDisk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindle::bench

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
