// The application: its title, the main window, where windows go, the
// progress pump, the wait cursor and the shift state of input events.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/gui/Application.h"
#include "platform/gui/Input.h"
#include "platform/gui/Progress.h"
#include "tests/platform/gui/GuiTestSupport.h"

namespace {

TEST(Application, TheTitleDefaultsToTheProgramName)
{
    // The default title is expected to be "gui_tests", checked before any title is set.
    EXPECT_EQ(gui::DefaultApplicationTitle(), "gui_tests");
    // TitleScope puts the previous title back when the test ends, so later tests see the default
    // again.
    const guitest::TitleScope title("Изменение идентификаторов БД Велмо");
    EXPECT_EQ(gui::ApplicationTitle(), "Изменение идентификаторов БД Велмо");
}

TEST(Application, TheMainFormIsForgottenWhenItIsDestroyed)
{
    auto form = std::make_unique<QWidget>();
    gui::SetMainForm(form.get());
    EXPECT_EQ(gui::MainForm(), form.get());
    // Destroying the registered form must clear it; MainForm() must then return nullptr rather
    // than a dangling pointer.
    form.reset();
    EXPECT_EQ(gui::MainForm(), nullptr);
}

TEST(Application, DialogsAreCentredOnTheMainForm)
{
    QWidget main;
    main.setGeometry(100, 100, 600, 400);
    main.show();
    gui::SetMainForm(&main);
    QWidget dialog;
    dialog.resize(200, 100);
    // The dialog is never shown, so only the centres of the frame geometries are compared.
    gui::CenterOnMainForm(dialog);
    EXPECT_EQ(dialog.frameGeometry().center(), main.frameGeometry().center());
    // Clears the main form before main leaves scope, so later tests start with none.
    gui::SetMainForm(nullptr);
}

// A window opened beside its owner goes where the screen has room for it,
// and at worst clear of the owner's part to keep in sight, made lower.
TEST(Application, AWindowIsPlacedClearOfAPartOfItsOwner)
{
    // availableGeometry leaves out panels and docks; every placement below is checked against this
    // work area.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    enum Where { Right, Left, Below, Above, AboveKeep, Lowered };
    struct Case {
        const char* name;
        QRect owner; // relative to the work area
        Where where;
    };
    const int w = area.width();
    const int h = area.height();
    const Case cases[] = {
        {"room on the right", QRect(0, 100, 300, 200), Right},
        {"room on the left only", QRect(w - 300, 100, 300, 200), Left},
        {"as wide as the screen, at the top", QRect(0, 0, w, 200), Below},
        {"as wide as the screen, at the bottom", QRect(0, h - 200, w, 200), Above},
        {"the whole screen but a strip at the bottom", QRect(0, 0, w, h - 60), AboveKeep},
        {"the whole screen, keeping its middle", QRect(0, 0, w, h), Lowered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        // The case rectangles are relative to the work area and are moved by its top-left corner
        // into screen coordinates.
        owner.setGeometry(c.owner.translated(area.topLeft()));
        owner.show();
        // The owner's bottom 50 pixels; the middle ones for the whole screen.
        const QRect ownerRect = owner.frameGeometry();
        // keep is always 50 rows, since QRect's bottom() is inclusive: bottom() - 49 through
        // bottom(). For Lowered it straddles the centre instead; with a 1000-row area the centre y
        // is 499, so keep covers rows 474 to 523.
        const int keepTop = c.where == Lowered ? ownerRect.center().y() - 25 : ownerRect.bottom() - 49;
        const QRect keep(ownerRect.left(), keepTop, ownerRect.width(), 50);
        // Taller than the room on either side of the middle of the screen.
        QWidget window(nullptr, Qt::Window);
        // The window is taller than either side of the screen's middle. With h = 1000 it is 540
        // rows, against about 475 rows on each side of keep, so the Lowered case must shrink it.
        window.resize(320, h / 2 + 40);
        gui::PlaceClearOf(window, owner, keep);
        window.show();
        const QRect frame = window.frameGeometry();
        // Every case must stay fully inside the work area and must not cover keep.
        EXPECT_TRUE(area.contains(frame));
        EXPECT_FALSE(frame.intersects(keep));
        switch (c.where) {
        case Right:
            // right() is inclusive, so right() + 1 is the first column past the owner, and the
            // tops line up.
            EXPECT_EQ(frame.topLeft(), QPoint(ownerRect.right() + 1, ownerRect.top()));
            break;
        case Left:
            EXPECT_EQ(frame.topRight(), QPoint(ownerRect.left() - 1, ownerRect.top()));
            break;
        case Below:
            EXPECT_EQ(frame.top(), ownerRect.bottom() + 1);
            break;
        case Above:
            EXPECT_EQ(frame.bottom(), ownerRect.top() - 1);
            break;
        case AboveKeep:
            EXPECT_EQ(frame.bottom(), keep.top() - 1);
            // With h = 1000, keep starts at row 890, leaving 890 rows above it, so the 540-row
            // window fits unshrunk.
            EXPECT_EQ(window.size(), QSize(320, h / 2 + 40));
            break;
        case Lowered:
            // Only the height changes; it becomes the larger room beside keep. With keep at rows
            // 474 to 523 of 1000, that is max(474, 476) = 476.
            EXPECT_EQ(frame.height(), std::max(keep.top() - area.top(), area.bottom() - keep.bottom()));
            EXPECT_EQ(window.width(), 320);
            break;
        }
    }
}

TEST(Progress, ProcessMessagesDeliversWhatIsPending)
{
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    gui::ProcessMessages();
    EXPECT_TRUE(delivered);
}

TEST(Progress, TheWaitCursorIsShownWhileTheScopeLives)
{
    // The override-cursor stack starts empty and must be empty again afterwards, so ScopedCursor
    // pops exactly what it pushed.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        const gui::ScopedCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Input, ShiftStateCombinesKeysAndButtons)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers keys;
        Qt::MouseButtons buttons;
        gui::TShiftState state;
    };
    // The expected states are bitwise ORs of the flags, so modifiers and buttons must map
    // independently and combine.
    const Case cases[] = {
        {"nothing", Qt::NoModifier, Qt::NoButton, 0},
        {"shift", Qt::ShiftModifier, Qt::NoButton, gui::ssShift},
        {"ctrl and alt", Qt::ControlModifier | Qt::AltModifier, Qt::NoButton, gui::ssCtrl | gui::ssAlt},
        {"left button with shift", Qt::ShiftModifier, Qt::LeftButton, gui::ssShift | gui::ssLeft},
        {"right and middle buttons", Qt::NoModifier, Qt::RightButton | Qt::MiddleButton, gui::ssRight | gui::ssMiddle},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::ShiftStateOf(c.keys, c.buttons), c.state) << c.name;
    // MouseButtonOf maps one Qt button to its own button value.
    EXPECT_EQ(gui::MouseButtonOf(Qt::LeftButton), gui::mbLeft);
    EXPECT_EQ(gui::MouseButtonOf(Qt::RightButton), gui::mbRight);
    EXPECT_EQ(gui::MouseButtonOf(Qt::MiddleButton), gui::mbMiddle);
}

} // namespace
