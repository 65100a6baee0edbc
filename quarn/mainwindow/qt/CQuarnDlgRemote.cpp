// The main window's side of the remote connection.
#include "mainwindow/qt/CQuarnDlg.h"

#include "remote/ModemProcedure.h"
#include "remote/RemoteConnection.h"
#include "remote/qt/Telephone.h"
#include "widgets/qt/StatusArt.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

namespace {

// The modem procedures reach the window's line and sets through this.
quarn::ModemLine MakeModemLine(quarn::BusLine& line, quarn::Settings& settings,
                               std::function<int()> activeSet, std::function<bool(int)> reopen) {
    quarn::ModemLine m;
    m.line = &line;
    m.activeSet = std::move(activeSet);
    m.set = [&settings](int i) { return i >= 0 && i < 4 ? &settings.Com[i] : nullptr; };
    m.reopen = std::move(reopen);
    return m;
}

} // namespace

void CQuarnDlg::OpenRemoteConnection() {
    if (remoteWindow_) {
        remoteWindow_->show();
        remoteWindow_->raise();
        remoteWindow_->activateWindow();
        return;
    }
    const quarn::ModemLine modemLine = MakeModemLine(
        line_, settings_, [this] { return ComOpen() && comSet < 4 ? comSet : -1; },
        [this](int set) {
            comSet = set;
            comRadio_[set]->setChecked(true);
            ActivateSelectedComSet();
            return ComOpen();
        });
    auto* window = new quarn::Telephone(modemLine, settingsPath_, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::Window);
    // The procedure holds the line while it runs, which disables everything
    // else that would use it; afterwards the clip shows the call's state.
    connect(window, &quarn::Telephone::procedureRunning, this, [this](bool running) {
        if (!running) clip_->Open(quarn::ClipSending, quarn::RemoteConnectionSet() >= 0);
    });
    remoteWindow_ = window;
    window->show();
}

bool CQuarnDlg::RefuseComChange() {
    const int set = quarn::RemoteConnectionSet();
    if (set < 0 || set > 3) return false;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(quarn::kRemoteRefusalCaption),
                    QString::fromUtf8(quarn::kRemoteRefusalText), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("remoteRefusal"));
    box.exec();
    comSet = set;
    comRadio_[set]->setChecked(true);
    return true;
}

void CQuarnDlg::HangUpAtExit() {
    // A procedure or transfer still running in its window is given up (and
    // gives the line back); the hang-up below puts the set back whatever
    // state it left.
    if (remoteWindow_) delete remoteWindow_.data();
    if (repeaterWindow_) delete repeaterWindow_.data();
    if (quarn::RemoteConnectionSet() < 0) return;
    const quarn::ModemLine modemLine = MakeModemLine(
        line_, settings_, [this] { return ComOpen() && comSet < 4 ? comSet : -1; },
        [this](int set) {
            comSet = set;
            ActivateSelectedComSet();
            return ComOpen();
        });
    quarn::RemoteSettings remote;
    quarn::LoadRemoteSettings(settingsPath_, remote);
    quarn::ModemProcedure hangUp(quarn::ModemProcedure::Kind::HangUp, modemLine, remote);
    if (!hangUp.Start()) return;
    setEnabled(false);
    statusEdit_->setText(QString::fromUtf8(quarn::kRemoteHangingUp));
    hangUp.RunToEnd([](int ms) {
        QEventLoop wait;
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    });
    setEnabled(true);
}
