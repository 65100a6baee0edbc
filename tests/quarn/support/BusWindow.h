// The real main window, offscreen, on the virtual bus: mbus-sim on a
// pseudo-terminal, its device mapped to a port number and COM set 0 opened on
// it. No GoogleTest in here, so the screenshot drivers share it.
#pragma once

#include "../../support/SimProcess.h"
#include "OffscreenApp.h"
#include "config/ComParameterSet.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qptest {

class BusWindow {
  public:
    explicit BusWindow(int port = 9) : port_(port) {}
    ~BusWindow() {
        dlg_.reset();
        sim_.Stop();
        MBSetPortDevice(port_, nullptr);
    }
    BusWindow(const BusWindow&) = delete;
    BusWindow& operator=(const BusWindow&) = delete;

    // mbus-sim with args, the meter file last; its device in sim_.Device().
    bool StartSim(const std::vector<std::string>& args) { return sim_.Start(args); }

    // The window as a user starts it, once its start-up work is done.
    bool OpenWindow(int ms = 3000) {
        dlg_ = std::make_unique<CQuarnDlg>();
        return QTest::qWaitFor([&] { return !dlg_->Busy(); }, ms);
    }

    // COM set 0 on device (the simulator's when empty) with the values a user
    // starts with, 2400 Bd, but no dead time: a pseudo-terminal has no echo.
    // tune changes the set further before the port is opened.
    bool ConnectBus(int retries = 3, const std::function<void(quarn::ComParameterSet&)>& tune = {},
                    const std::string& device = {}) {
        MBSetPortDevice(port_, (device.empty() ? sim_.Device() : device).c_str());
        quarn::ComParameterSet& set = dlg_->CurrentSettings().Com[0];
        set.COMPort = port_;
        set.Baudrate = 2400;
        set.Databits = 8;
        set.Stopbits = 1;
        set.Parity = 1;
        set.RTS = 0;
        set.DTR = 0;
        set.DeadTime = 0;
        set.Retries = retries;
        if (tune) tune(set);
        dlg_->SelectComSet(0);
        return dlg_->ComOpen();
    }

    bool WaitIdle(int ms = 15000) {
        return QTest::qWaitFor([&] { return !dlg_->Busy(); }, ms);
    }

  protected:
    int port_;
    SimProcess sim_;
    std::unique_ptr<CQuarnDlg> dlg_;
};

} // namespace qptest
