/*
 * Answers --version before creating the application, so it works without a display. Otherwise it
 * starts the virtual bus beside the executable and runs the main window.
 */
#include "base/Version.h"
#include "mainwindow/qt/CQuarnApp.h"
#include "mainwindow/qt/VirtualBus.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Before the application object: answers without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quarn %s\n", quarn::ProgramVersion());
            return 0;
        }
    }
    CQuarnApp app(argc, argv);
    VirtualBus bus(VirtualBus::Locate(QCoreApplication::applicationDirPath()));
    QString error;
    // A failed bus start is only reported on stderr; the program runs on without it.
    if (bus.StartIfWanted(&error) == VirtualBus::Outcome::Failed)
        std::fprintf(stderr, "quarn: no virtual bus: %s\n", qPrintable(error));
    return app.InitInstance();
}
