#pragma once
// Driving the program's own file window in a test as a user would: its
// rows as shown, a click on a row with the mouse, waiting for its listing;
// and folder reads that hang until a test lets them go.
#include "common/FileWindow.h"
#include "platform/FileChooser.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QStringList>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace choosertest {

using Dialogs::FileChooser;

template <class T>
T *Child(const QWidget &dlg, const char *name)
{
    T *w = dlg.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline QListWidget *ListOf(const FileChooser &dlg) { return Child<QListWidget>(dlg, "listView"); }

// The rows of the list as it shows them.
inline QStringList Rows(const FileChooser &dlg)
{
    QStringList names;
    QListWidget *list = dlg.findChild<QListWidget *>(QStringLiteral("listView"));
    for (int i = 0; list && i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// Waits (events running) until the folder shown is listed.
inline bool WaitListed(const FileChooser &dlg, int ms = 20000)
{
    return QTest::qWaitFor([&dlg] { return dlg.IsListed(); }, ms);
}

// Waits until no read of any dialog is under way.
inline bool NoReadsUnderway()
{
    return QTest::qWaitFor([] { return FileChooser::ReadsUnderwayForTest() == 0; }, 30000);
}

// A click of the mouse on a row (scrolled into sight first).
inline void ClickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

inline void DoubleClickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    // A double click is a press, a release and a double-click event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

using testutil::TypeKeys;

// The rows that show text, in order.
inline std::vector<int> RowsShowing(const FileChooser &dlg, const QString &text)
{
    std::vector<int> rows;
    const QStringList shown = Rows(dlg);
    for (int i = 0; i < shown.size(); ++i)
        if (shown[i] == text)
            rows.push_back(i);
    return rows;
}

// Every folder read waits, before it reads, until the gate opens; the gate
// opens and the hook goes at the end of the scope whatever happened.
class HungReads {
public:
    HungReads()
    {
        FileChooser::SetBeforeListForTest([gate = gate_] {
            std::unique_lock<std::mutex> hold(gate->lock);
            ++gate->entered;
            gate->opened.wait(hold, [&] { return gate->open; });
        });
    }
    ~HungReads()
    {
        Open();
        FileChooser::SetBeforeListForTest({});
    }
    HungReads(const HungReads &) = delete;
    HungReads &operator=(const HungReads &) = delete;
    void Open()
    {
        const std::lock_guard<std::mutex> hold(gate_->lock);
        gate_->open = true;
        gate_->opened.notify_all();
    }
    int Entered() const
    {
        const std::lock_guard<std::mutex> hold(gate_->lock);
        return gate_->entered;
    }

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int entered = 0;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

} // namespace choosertest
