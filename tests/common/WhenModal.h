#pragma once
// Runs a step on a modal dialog once it is up, from the event loop the dialog
// itself runs (a test's way to answer a dialog that blocks the code that
// showed it). Bounded: a dialog that does not come up within about ten
// seconds fails the test.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace testutil {

// action gets the active modal widget once it is a T and shown.
template <typename T = QWidget>
void WhenModalIsUp(std::type_identity_t<std::function<void(T *)>> action)
{
    auto tries = std::make_shared<int>(0);
    auto timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
        T *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    timer->start();
}

} // namespace testutil
