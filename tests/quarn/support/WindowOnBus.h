// The fixture of the window tests: the main window on the virtual bus
// (BusWindow), started without settings in temporary folders.
#pragma once

#include "BusWindow.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qptest {

class WindowOnBus : public ::testing::Test, protected BusWindow {
  protected:
    explicit WindowOnBus(int port = 9) : BusWindow(port) {}
    void SetUp() override {
        App();
        ASSERT_TRUE(dirs_.isValid());
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
    }
    void TearDown() override {
        dlg_.reset();
        sim_.Stop();
        MBSetPortDevice(port_, nullptr);
    }

    template <typename T> T* Child(const char* name) {
        T* w = dlg_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QTemporaryDir dirs_;
};

} // namespace qptest
