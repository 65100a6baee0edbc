// The one QApplication of a window test program, on the offscreen platform.
#pragma once

#include <QApplication>

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "quarn";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}
