/*
 * Names the application and runs the main window modally, mapping its result to an exit code.
 */
#include "engine/qt/CQuarnApp.h"

#include "engine/qt/CQuarnDlg.h"

CQuarnApp::CQuarnApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("quarn"));
    setOrganizationName(QStringLiteral("quarn"));
}

int CQuarnApp::InitInstance() {
    CQuarnDlg dlg;
    dlg.show();
    return dlg.exec() >= 0 ? 0 : 1;
}
