// The main window on the virtual bus with a CPU repeater in front of it
// (mbus-sim --repeater), logged in, and its CPU-Repeater Slave List window.
// Shared by the window test and the screenshot driver.
#pragma once

#include "../support/BusWindow.h"
#include "config/ComParameterSet.h"
#include "config/Settings.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "repeater/qt/CCPURepeaterList.h"

#include <QApplication>
#include <QMessageBox>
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

// Answers every message box the window shows, a message with OK and a
// question with the answer set for it, and keeps its text.
class MessageCatcher {
  public:
    MessageCatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts_ << box->text();
            titles_ << box->windowTitle();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            QAbstractButton* answer = box->button(answer_);
            if (ok)
                ok->click();
            else if (answer)
                answer->click();
            else
                box->reject();
        });
        timer_.start();
    }
    void AnswerQuestions(QMessageBox::StandardButton answer) { answer_ = answer; }
    QStringList Take() {
        QStringList t = texts_;
        texts_.clear();
        return t;
    }
    const QStringList& Titles() const { return titles_; }

  private:
    QTimer timer_;
    QStringList texts_, titles_;
    QMessageBox::StandardButton answer_ = QMessageBox::No;
};

class RepeaterBench : public qptest::BusWindow {
  public:
    RepeaterBench() : qptest::BusWindow(kPort) {}

    // mbus-sim with the repeater options (e.g. "password:geheim,fault:no-c").
    bool StartSim(const QString& repeaterOptions, const char* meters = "repeater30.ini") {
        const std::string repeater = repeaterOptions.isEmpty()
                                         ? std::string("--repeater")
                                         : "--repeater=" + repeaterOptions.toStdString();
        return BusWindow::StartSim({"--fast", "--trace", repeater, qptest::SampleBus(meters)});
    }

    // The main window on COM set 0, which is the simulator's device, with
    // the line timing a user starts with (2400 Bd, DT 11, FIFO on): the
    // repeater's answers must come late enough for the master's dead time.
    bool OpenWindow() {
        const quarn::ComParameterSet user = quarn::DefaultComSet(2);
        return BusWindow::OpenWindow(3000) &&
               ConnectBus(user.Retries, [&](quarn::ComParameterSet& set) {
                   set.DeadTime = user.DeadTime;
                   set.FIFOOn = user.FIFOOn;
               });
    }

    // Mode "M-Bus &CPURepeater" with the password typed into its dialog.
    bool EnterRepeaterMode(const QString& password) {
        dlg_->SetPasswordForTest(password, true);
        dlg_->SetMode(quarn::ProgramMode::Repeater);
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
        for (std::string line; sim_.ReadLine(line, 50);)
            lines << QString::fromStdString(line).trimmed();
        return lines;
    }

    CQuarnDlg& Main() { return *dlg_; }
};

} // namespace repeatertest
