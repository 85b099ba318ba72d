// A style plugin that the package test loads into the installed desktop program
// (QT_PLUGIN_PATH, QT_STYLE_OVERRIDE), so that the program itself stays as shipped: it
// watches for the first top-level window to be exposed, prints that window's object name
// and caption on standard output, saves a picture of it where BRINDLE_PROBE_PICTURE says,
// and ends the event loop. Drawing is left to Fusion.
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStylePlugin>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

QWidget* widgetOf(const QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return widget;
    return nullptr;
}

void report(QWidget* widget) {
    const QByteArray picture = qgetenv("BRINDLE_PROBE_PICTURE");
    if (!picture.isEmpty()) widget->grab().save(QString::fromLocal8Bit(picture));
    QTextStream(stdout) << "shown: " << widget->objectName() << " \"" << widget->windowTitle() << "\"\n";
    QCoreApplication::exit(0);
}

// Lives with the application, so that it keeps watching even when the program sets a
// style of its own after this one.
class ShownWatcher final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (reported_ || event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QWindow*>(object);
        if (!window || !window->isExposed()) return false;
        QWidget* widget = widgetOf(window);
        if (!widget) return false;
        reported_ = true;
        // After this event the window has painted once, so the picture shows it.
        QTimer::singleShot(0, widget, [widget] { report(widget); });
        return false;
    }

private:
    bool reported_ = false;
};

void startWatching() {
    static bool started = false;
    if (started || !qApp) return;
    started = true;
    qApp->installEventFilter(new ShownWatcher(qApp));
}

class ShownProbe final : public QProxyStyle {
public:
    ShownProbe() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { startWatching(); }
};

class ShownProbePlugin final : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "shown_probe.json")

public:
    QStyle* create(const QString& key) override {
        return key.compare(QStringLiteral("brindleshownprobe"), Qt::CaseInsensitive) == 0 ? new ShownProbe : nullptr;
    }
};

}  // namespace

#include "shown_probe.moc"
