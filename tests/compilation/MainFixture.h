#pragma once
// A main window over a catalogue in a fresh program folder, with the dialogs
// double in place.
#include "compilation/Main.h"
#include "controls/EnhListV.h"
#include "platform/ScriptedDialogs.h"
#include "common/TestUtil.h"
#include "ui_Main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Three discs: A with 3 tracks, B with 12 (titles and times for the first
// five only), C without artist.
inline const char *kThreeDiscs =
    "[00000000000C3B2B]\r\nartist=Artist One\r\ntitle=First Album\r\ntotaltracks=3\r\ntpt=12:00\r\n"
    "track0=Intro\r\ntime0=01:00\r\ntrack1=Song\r\ntime1=05:00\r\ntrack2=Outro\r\ntime2=06:00\r\n\r\n"
    "[0000000000154E37]\r\nartist=Artist Two\r\ntitle=Second Album\r\ntotaltracks=12\r\n"
    "track0=T1\r\ntime0=10:00\r\ntrack1=T2\r\ntime1=20:00\r\ntrack2=T3\r\ntime2=45:00\r\n"
    "track3=T4\r\ntime3=03:00\r\ntrack4=T5\r\ntime4=45:01\r\n\r\n"
    "[0000ABCD]\r\ntitle=No Artist\r\n\r\n";

class MainFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("MIXDECK_HOME", dir.path().c_str(), 1);
        // The user's home folder (where the CD Player file is looked for) is
        // a fresh folder too.
        if (const char *h = std::getenv("HOME"))
            oldHome_ = h;
        setenv("HOME", home.path().c_str(), 1);
        testutil::writeFile(dir.file("MIXDECK.ini"), kThreeDiscs);
    }
    void TearDown() override
    {
        form.reset();
        unsetenv("MIXDECK_HOME");
        if (oldHome_)
            setenv("HOME", oldHome_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    TMainForm &make(const std::string &programFile = std::string())
    {
        form = std::make_unique<TMainForm>(nullptr, programFile);
        form->ExecDrag = [this](QWidget *source, QMimeData *data) {
            dragSource = source;
            dragData.reset(data);
        };
        return *form;
    }
    // The window made and shown on the screen.
    TMainForm &shown()
    {
        TMainForm &f = make();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        return f;
    }
    Ui::TMainForm &ui() { return *form->ui; }
    // A choice in a drop-down list made with the mouse in its open list, as
    // a user would.
    static void choose(QComboBox *box, int index)
    {
        box->showPopup();
        QAbstractItemView *view = box->view();
        ASSERT_TRUE(view->isVisible());
        const QModelIndex item = box->model()->index(index, 0);
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(item).center());
        QTRY_VERIFY(!view->isVisible());
    }
    TEnhListView *pane(int n) { return form->CDView(n); }
    std::string col0(char side) { return form->SideList(side)->Columns[0]->Caption(); }

    QPoint rowCentre(TEnhListView *list, int row) { return list->GetItemRect(row, 0).center(); }
    // Selects the row with a click and drags it out with the left button held.
    void dragRow(TEnhListView *list, int row)
    {
        dragData.reset();
        list->scrollTo(list->Model()->index(row, 0));
        QPoint at = rowCentre(list, row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(list->viewport(), at + QPoint(QApplication::startDragDistance() + 5, 0));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(QApplication::startDragDistance() + 5, 0));
    }
    // Delivers the running drag to a side: enter, move and, when accepted, drop.
    bool dropOn(char side, QMimeData *data = nullptr)
    {
        if (!data)
            data = dragData.get();
        if (!data)
            return false;
        QWidget *vp = form->SideList(side)->viewport();
        const QPoint at(20, 20);
        const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        if (!enter.isAccepted() || !move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &drop);
        return drop.isAccepted();
    }
    bool dragToSide(int pane, int row, char side)
    {
        dragRow(this->pane(pane), row);
        return dropOn(side);
    }
    std::vector<std::string> rows(char side)
    {
        std::vector<std::string> r;
        TEnhListView *l = form->SideList(side);
        for (int i = 0; i < l->Items.Count(); ++i)
            r.push_back(l->Items[i]->Caption() + " | " + l->Items[i]->CellText(1));
        return r;
    }
    // Picks a command with the mouse, as a user would: the menu bar's
    // title of the first menu, then each submenu's entry in the menu before
    // it, then the item in the last menu that opens.
    void pickFromMenu(std::initializer_list<QMenu *> menus, QAction *item)
    {
        QMenuBar *bar = ui().MainMenu;
        QWidget *in = bar;
        QMenu *last = nullptr;
        for (QMenu *menu : menus) {
            const QRect at = last ? last->actionGeometry(menu->menuAction()) : bar->actionGeometry(menu->menuAction());
            QTest::mouseClick(in, Qt::LeftButton, Qt::NoModifier, at.center());
            QTRY_VERIFY(menu->isVisible());
            in = last = menu;
        }
        QTest::mouseClick(in, Qt::LeftButton, Qt::NoModifier, last->actionGeometry(item).center());
        QTRY_VERIFY(!last->isVisible());
    }

    testutil::TempDir dir;
    testutil::TempDir home;
    std::optional<std::string> oldHome_;
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scoped{dialogs};
    std::unique_ptr<TMainForm> form;
    QWidget *dragSource = nullptr;
    std::unique_ptr<QMimeData> dragData;
};
