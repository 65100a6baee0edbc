/*
 * Runs the main dialog inside process-wide setup that is undone in reverse order. The automation
 * name is registered on the session bus when one is reachable, and Pelka's messages go to warning
 * boxes. After the dialog ends, the message handler is cleared first and the name is then
 * unregistered.
 */
#include "mainwindow/qt/CQuarnApp.h"

#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMessageBox>

namespace {
// Pelka's message box, shown as the program's own.
void ShowPelkaMessage(const char* caption, const char* text) {
    QMessageBox::warning(QApplication::activeWindow(), QString::fromUtf8(caption),
                         QString::fromUtf8(text));
}
} // namespace

CQuarnApp::CQuarnApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("quarn"));
    setOrganizationName(QStringLiteral("quarn"));
    setWindowIcon(QIcon());
}

int CQuarnApp::InitInstance() {
    // The automation name: registered where a session bus exists, nothing
    // exposed under it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, registration is skipped and automationRegistered_ stays false, so
    // nothing is unregistered at the end.
    if (bus.isConnected() && bus.interface())
        automationRegistered_ = bus.registerService(QStringLiteral("Quarn.Application"));
    MBSetMessageHandler(&ShowPelkaMessage);
    int result = 0;
    {
        // The inner scope destroys the dialog, which closes its line, before Pelka's message
        // handler is removed.
        CQuarnDlg dlg;
        dlg.show();
        // Any non-negative dialog result becomes exit code 0, accepted and rejected alike; only a
        // negative one gives 1.
        result = dlg.exec() >= 0 ? 0 : 1;
    }
    MBSetMessageHandler(nullptr);
    if (automationRegistered_) bus.unregisterService(QStringLiteral("Quarn.Application"));
    return result;
}
