// The main window's side of the CPU-repeater slave list window: the window
// works on this window's mode, line and slave list, read live, so that a
// mode change or a new COM set after it opened is what a transfer uses.
#include "mainwindow/qt/CQuarnDlg.h"
#include "repeater/qt/CCPURepeaterList.h"

void CQuarnDlg::OpenCpuRepeaterList() {
    if (!repeaterWindow_) {
        CpuRepeaterHost host;
        host.mode = [this] { return mode; };
        host.line = &line_;
        host.slaveEntries = [this] { return slaves_.Entries(); };
        host.slaveLayout = [this] { return SlaveListLayout(); };
        repeaterWindow_ = new CCPURepeaterList(std::move(host), this);
    }
    repeaterWindow_->show();
    repeaterWindow_->raise();
    repeaterWindow_->activateWindow();
}
