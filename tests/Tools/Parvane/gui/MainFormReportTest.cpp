// The main window shows the report of missing semantic tables in a window
// of the page viewer that it owns, where it leaves the run's progress, Cancel
// and status line in sight.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "CoreLib/controls/HTMLReports.h"
#include "Tools/Parvane/gui/MainForms.h"
#include "tests/platform/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(MainFormReport, TheReportOpensAWindowThatGoesWithTheMainWindow)
{
    const testing_support::TempFolder folder;
    auto form = std::make_unique<TMainForm>(folder / "parvane.log");
    const std::string body = "<h2>Замена идентификаторов пространственных объектов</h2><p>SEM_ROADS</p>";
    form->ShowReport(body);

    const QList<browser::TBrowserWindow*> windows = form->findChildren<browser::TBrowserWindow*>();
    ASSERT_EQ(windows.size(), 1);
    QPointer<browser::TBrowserWindow> window = windows.front();
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    const std::string text = window->View().toPlainText().toStdString();
    EXPECT_NE(text.find("Замена идентификаторов пространственных объектов"), std::string::npos) << text;
    EXPECT_NE(text.find("SEM_ROADS"), std::string::npos) << text;

    form.reset();
    EXPECT_TRUE(window.isNull());
}

// The report opens at the start of a run, which goes on under it: wherever
// the main window stands, the report covers none of its progress bar, Cancel
// and status line, and stays on the screen.
TEST(MainFormReport, TheReportLeavesTheRunsControlsInSight)
{
    struct Case {
        const char* name;
        double x; // the main window's place in the room the screen leaves it, 0..1
        double y;
    };
    const Case cases[] = {
        {"at the top left", 0, 0},
        {"in the middle", 0.5, 0.5},
        {"at the bottom right", 1, 1},
        {"at the top right", 1, 0},
    };
    const testing_support::TempFolder folder;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm form(folder / "parvane.log");
        form.show();
        const QRect area = form.screen()->availableGeometry();
        const QRect main = form.frameGeometry();
        const QPoint at(area.left() + static_cast<int>(c.x * (area.width() - main.width())),
                        area.top() + static_cast<int>(c.y * (area.height() - main.height())));
        form.move(at);
        ASSERT_TRUE(guitest::WaitUntil([&] { return form.frameGeometry().topLeft() == at; }));
        form.StartProgress("Поиск семантических таблиц", 10);
        form.ShowReport("<h2>Отсутствующие семантические таблицы</h2><p>SEM_ROADS</p>");

        const QList<browser::TBrowserWindow*> windows = form.findChildren<browser::TBrowserWindow*>();
        ASSERT_EQ(windows.size(), 1);
        browser::TBrowserWindow& report = *windows.front();
        ASSERT_TRUE(report.isVisible());
        const QRect shown = report.frameGeometry();
        EXPECT_TRUE(area.contains(shown)) << "off the screen";
        EXPECT_GE(shown.height(), 100);
        for (const QWidget* control : {static_cast<QWidget*>(form.ProgressBar), static_cast<QWidget*>(form.btnCancel),
                                       static_cast<QWidget*>(form.StatusBar)}) {
            EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
            const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
            EXPECT_FALSE(shown.intersects(onScreen)) << control->objectName().toStdString() << " covered";
        }

        // The screen as the user sees it: the main window, the report over it.
        QImage screen(area.size(), QImage::Format_RGB32);
        screen.fill(Qt::darkCyan);
        {
            QPainter painter(&screen);
            painter.drawPixmap(form.frameGeometry().topLeft() - area.topLeft(), form.grab());
            painter.drawPixmap(shown.topLeft() - area.topLeft(), report.grab());
        }
        const QString file = QString("MainFormReport-%1.png").arg(++index);
        EXPECT_TRUE(screen.save(QDir(QCoreApplication::applicationDirPath()).filePath(file), "PNG"));
        form.EndProgress();
    }
}

} // namespace
