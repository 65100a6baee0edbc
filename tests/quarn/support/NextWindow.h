// Answers the next popup menu or modal window while the code under test
// waits in its own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qptest {

// Runs `answer` on the next popup menu (menu true) or modal window that
// opens, while the window waits in it.
inline void OnNextWindow(bool menu, std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, menu, answer] {
        QWidget* w = menu ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        answer(w);
    });
    timer->start();
}

} // namespace qptest
