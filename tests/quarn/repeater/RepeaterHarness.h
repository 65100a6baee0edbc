// The main window on the virtual bus with a CPU repeater in front of it
// (mbus-sim --repeater), logged in, and its CPU-Repeater Slave List window.
// Shared by the window test and the screenshot driver.
#pragma once

#include "config/Settings.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "repeater/qt/CCPURepeaterList.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>

namespace repeatertest {

constexpr int kPort = 11;

inline QString MeterFile(const char* name) {
    return QStringLiteral(QP_SOURCE_DIR "/tools/mbus-sim/meters/") + QLatin1String(name);
}

// Answers every message box the window shows with OK and keeps its text.
class MessageCatcher {
  public:
    MessageCatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts_ << box->text();
            titles_ << box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }
    QStringList Take() {
        QStringList t = texts_;
        texts_.clear();
        return t;
    }
    const QStringList& Titles() const { return titles_; }

  private:
    QTimer timer_;
    QStringList texts_, titles_;
};

class RepeaterBench {
  public:
    ~RepeaterBench() {
        dlg_.reset();
        if (sim_.state() != QProcess::NotRunning) {
            sim_.terminate();
            sim_.waitForFinished(3000);
        }
        MBSetPortDevice(kPort, nullptr);
    }

    // mbus-sim with the repeater options (e.g. "password:geheim,fault:no-c").
    bool StartSim(const QString& repeaterOptions, const char* meters = "repeater30.ini") {
        QStringList args = {QStringLiteral("--fast"), QStringLiteral("--trace")};
        args << (repeaterOptions.isEmpty() ? QStringLiteral("--repeater")
                                           : QStringLiteral("--repeater=") + repeaterOptions);
        args << MeterFile(meters);
        sim_.start(QStringLiteral(QP_SIM_PATH), args);
        if (!sim_.waitForReadyRead(5000)) return false;
        device_ = QString::fromUtf8(sim_.readLine()).trimmed();
        return !device_.isEmpty();
    }

    // The main window on COM set 0, which is the simulator's device.
    bool OpenWindow() {
        dlg_ = std::make_unique<CQuarnDlg>();
        if (!QTest::qWaitFor([&] { return !dlg_->Busy(); }, 3000)) return false;
        MBSetPortDevice(kPort, device_.toUtf8().constData());
        quarn::ComParameterSet& set = dlg_->CurrentSettings().Com[0];
        set.COMPort = kPort;
        set.Baudrate = 2400;
        set.Databits = 8;
        set.Stopbits = 1;
        set.Parity = 1;
        set.RTS = 0;
        set.DTR = 0;
        set.DeadTime = 0; // a pseudo-terminal has no echo
        set.Retries = 3;
        dlg_->SelectComSet(0);
        return dlg_->ComOpen();
    }

    // Mode "M-Bus &CPURepeater" with the password typed into its dialog.
    bool EnterRepeaterMode(const QString& password) {
        dlg_->SetPasswordForTest(password, true);
        dlg_->SetMode(CQuarnDlg::ModeRepeater);
        return QTest::qWaitFor([&] { return !dlg_->Busy(); }, 10000);
    }

    CCPURepeaterList* OpenList() {
        dlg_->OpenCpuRepeaterList();
        return dlg_->findChild<CCPURepeaterList*>();
    }

    // Presses a button of the list window and waits for the transfer it
    // started to end.
    static bool Transfer(CCPURepeaterList* w, const char* button, int ms = 60000) {
        auto* b = w->findChild<QPushButton*>(QLatin1String(button));
        if (!b || !b->isEnabled()) return false;
        b->click();
        return QTest::qWaitFor([&] { return !w->TransferRunning(); }, ms);
    }

    // The simulator's trace lines so far.
    QStringList Trace() {
        QStringList lines;
        while (sim_.canReadLine() || sim_.waitForReadyRead(50))
            while (sim_.canReadLine())
                lines << QString::fromUtf8(sim_.readLine()).trimmed();
        return lines;
    }

    CQuarnDlg& Main() { return *dlg_; }

  private:
    QProcess sim_;
    QString device_;
    std::unique_ptr<CQuarnDlg> dlg_;
};

} // namespace repeatertest
