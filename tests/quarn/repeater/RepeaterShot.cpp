// Not a test: the CPU-Repeater Slave List window with the list read from the
// virtual repeater, grabbed to the PNG file named on the command line (run
// under Xvfb: xvfb-run quarn_repeater_shot out.png).
#include "RepeaterHarness.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarn_repeater_shot OUT.png\n");
        return 2;
    }
    // The main window's settings go to a folder of their own, not the user's.
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());
    PelkaResetGlobals();
    repeatertest::RepeaterBench bench;
    if (!bench.StartSim(QStringLiteral("password:geheim")) || !bench.OpenWindow() ||
        !bench.EnterRepeaterMode(QStringLiteral("geheim")))
        return 1;
    CCPURepeaterList* w = bench.OpenList();
    if (!w || !QTest::qWaitForWindowExposed(w)) return 1;
    if (!repeatertest::RepeaterBench::Transfer(w, "readButton")) return 1;
    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("repeaterList"));
    list->setCurrentItem(list->topLevelItem(4));
    QMetaObject::invokeMethod(list, [list] { emit list->itemClicked(list->currentItem(), 0); });
    QTest::qWait(300);
    return w->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
