// The property grid as a real widget on the offscreen platform: the first
// editor selected, typing a value in place, moving past title rows, a click
// on a title, the pick list by keys and the typed text it takes before it
// opens, validation messages, the ellipsis button, the name column, an editor
// freed while shown, and screenshots.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "CoreLib/controls/PropGrids.h"
#include "tests/CoreLib/controls/PropGridTestSupport.h"
#include "tests/CoreLib/controls/WidgetTestSupport.h"

namespace {

using propgridtest::Build;
using propgridtest::PickListAnswer;
using propgridtest::Recorder;
using propgridtest::TestEditor;

// Rows: 0 #Параметры, 1 Папка (text + dialog), 2 Пароль (text),
// 3 Драйвер (text + list), 4 #Доп. Параметры, 5 Таймаут (text).
const std::vector<std::string> kOutline = {"#Параметры", "Папка/5",         "Пароль/1",
                                           "Драйвер/3",  "#Доп. Параметры", "Таймаут/1"};

// Every test starts from the outline in kOutline, a 360x200 grid that is already shown, and the
// first editor row already selected. editors[0..2] are the editors of Папка, Пароль and Драйвер;
// title rows get no editor.
class PropGridWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        groups = Build(kOutline, &editors);
        // The trailing space in the third value belongs to the value; later tests compare it
        // exactly.
        editors[2]->Values = {"Paradox", "MSSQL cервер", "ORACLE cервер "};
        editors[2]->SetStrValue("Paradox");
        // This text is what StartsOnTheFirstEditorWithItsControls expects as the last status once
        // row 1 is selected.
        editors[0]->Status = "Выбирите папку в которой находится база данных";
        grid = std::make_unique<TPropGrid>();
        grid->resize(360, 200);
        // Collects every status text the grid sends, in order; tests read only the last one.
        grid->OnSetStatusText = [this](TCustomPropGrid&, const std::string& text) { statuses.push_back(text); };
        grid->SetGroups(groups.get());
        grid->show();
        // Selecting the first editor does not happen inside show(), so the fixture polls for it.
        // An ASSERT here stops the test body from running on a grid that never settled.
        ASSERT_TRUE(guitest::WaitUntil([&] { return grid->Row() == 1; })) << "the first editor is selected";
    }
    void TearDown() override
    {
        // The grid is freed first, so it is destroyed while the groups it shows still exist.
        grid.reset();
        groups.reset();
    }

    // Can be null; StartsOnTheFirstEditorWithItsControls asserts that it is not.
    TPropInplaceEdit* Box() const { return grid->InplaceBox(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A key goes to the in-place box while it is shown and to the grid otherwise, for example
        // after the groups are gone and the box is hidden.
        QWidget* target = Box() && Box()->isVisible() ? static_cast<QWidget*>(Box()) : grid.get();
        widgettest::Key(target, QEvent::KeyPress, key, {}, false, modifiers);
    }
    void TypeText(const QString& text)
    {
        // Each character is sent as its own key press with key code 0 and the character as the
        // event text.
        for (const QChar ch : text) widgettest::Key(Box(), QEvent::KeyPress, 0, QString(ch));
    }
    // Moves with the arrow key and waits for a move past a title to land.
    void Arrow(int key, int expectedRow)
    {
        // The row is polled because a move that skips a title row lands later. EXPECT rather than
        // ASSERT lets the test go on and report more.
        Key(key);
        EXPECT_TRUE(guitest::WaitUntil([&] { return grid->Row() == expectedRow; }))
            << "row " << grid->Row() << ", expected " << expectedRow;
    }
    // CellRect is in viewport coordinates, which is why clicks are sent to grid->viewport().
    QPoint CellCenter(int col, int row) const { return grid->CellRect(col, row).center(); }

    std::unique_ptr<TPropGroupList> groups;
    std::vector<TestEditor*> editors;
    std::unique_ptr<TPropGrid> grid;
    std::vector<std::string> statuses;
};

TEST_F(PropGridWidget, StartsOnTheFirstEditorWithItsControls)
{
    ASSERT_NE(Box(), nullptr);
    EXPECT_TRUE(Box()->isVisible());
    EXPECT_EQ(Box()->text(), QString("value of Папка"));
    EXPECT_TRUE(grid->Button->isVisible());
    EXPECT_TRUE(grid->Button->Ellipsis());
    EXPECT_EQ(grid->Button->width(), 20);
    const QRect cell = grid->CellRect(1, 1);
    // The button fills the right 20 pixels of the value cell and is one pixel shorter. For a cell
    // at left 100 and width 260, right() is 359, so the button starts at 359+1-20 = 340.
    EXPECT_EQ(grid->Button->geometry(), QRect(cell.right() + 1 - 20, cell.top(), 20, cell.height() - 1));
    EXPECT_EQ(Box()->geometry(), QRect(cell.left(), cell.top(), cell.width() - 21, cell.height() - 1))
        << "narrower by the button + 1, lower by 1";
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Выбирите папку в которой находится база данных");
    // Six rows, title rows included; column 0 holds names and is fixed.
    EXPECT_EQ(grid->RowCount(), 6);
    EXPECT_EQ(grid->ColCount(), 2);
    EXPECT_EQ(grid->FixedCols(), 1);
}

TEST_F(PropGridWidget, TypesAValueInPlace)
{
    Arrow(Qt::Key_Down, 2);
    EXPECT_EQ(Box()->text(), QString("value of Пароль"));
    EXPECT_FALSE(grid->Button->isVisible()) << "no button for a text-only editor";
    // With no button, the box is only one pixel narrower than the cell.
    EXPECT_EQ(Box()->geometry().width(), grid->CellRect(1, 2).width() - 1) << "ButtonWidth 0";
    Recorder recorder(grid->Listeners());
    Box()->selectAll();
    TypeText("секрет");
    // Typed text lives only in the box until the row is left.
    EXPECT_EQ(editors[1]->Value(), "value of Пароль") << "not stored while typing";
    Arrow(Qt::Key_Down, 3);
    EXPECT_EQ(editors[1]->Value(), "секрет");
    // One notification in total, sent for the editor whose value changed.
    EXPECT_EQ(recorder.codes, std::vector<std::string>{"Пароль:3"});
    EXPECT_EQ(Box()->text(), QString("Paradox"));
    // Leaving without a change sends nothing.
    Arrow(Qt::Key_Up, 2);
    EXPECT_EQ(recorder.codes.size(), 1u);
}

TEST_F(PropGridWidget, ArrowKeysMovePastTitleRows)
{
    Arrow(Qt::Key_Down, 2);
    Arrow(Qt::Key_Down, 3);
    // From row 3 the move skips the title at row 4 and lands on 5.
    Arrow(Qt::Key_Down, 5);
    EXPECT_EQ(Box()->text(), QString("value of Таймаут"));
    EXPECT_TRUE(Box()->isVisible());
    Arrow(Qt::Key_Up, 3);
    Arrow(Qt::Key_Up, 2);
    Arrow(Qt::Key_Up, 1);
    // Row 0 is a title, so Up from row 1 stays on row 1, yet the view still scrolls up to show the
    // title.
    Arrow(Qt::Key_Up, 1);
    EXPECT_EQ(grid->TopRow(), 0) << "the title at the top is scrolled into view";
    // PageDown ends on row 5, the last editor row, not on a title.
    Arrow(Qt::Key_PageDown, 5);
    EXPECT_TRUE(Box()->isVisible());
}

TEST_F(PropGridWidget, AClickOnATitleChangesNothing)
{
    // Row 4 is a title. The click keeps row 1 selected and keeps its box and button shown.
    widgettest::Click(grid->viewport(), CellCenter(1, 4));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_TRUE(Box()->isVisible());
    EXPECT_TRUE(grid->Button->isVisible());
    widgettest::Click(grid->viewport(), CellCenter(1, 3));
    EXPECT_EQ(grid->Row(), 3);
    // Column 0 of row 2 is the fixed name column, so this click selects nothing.
    widgettest::Click(grid->viewport(), CellCenter(0, 2));
    EXPECT_EQ(grid->Row(), 3) << "the name column is fixed";
}

TEST_F(PropGridWidget, PicksFromTheListByKeys)
{
    widgettest::Click(grid->viewport(), CellCenter(1, 3));
    ASSERT_EQ(grid->Row(), 3);
    // A list editor shows the drop-down arrow instead of the ellipsis.
    EXPECT_FALSE(grid->Button->Ellipsis()) << "the arrow";
    // Scripted keys for the list: it starts at index 0 (Paradox), two Downs reach index 2, and
    // Return picks "ORACLE cервер ".
    PickListAnswer answer{{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}};
    {
        // The answer is installed only while the key press inside this block is handled.
        const auto runner = answer.Install();
        Key(Qt::Key_Return);
    }
    // The list showed all three values.
    EXPECT_EQ(answer.shownCount, 3);
    EXPECT_EQ(answer.preselected, 0) << "the editor reports no position: its value is looked up";
    EXPECT_EQ(editors[2]->Value(), "ORACLE cервер ");
    EXPECT_EQ(Box()->text(), QString("ORACLE cервер ")) << "the program's setter reloads the box";
    // The list opens below the value cell, right-aligned with it.
    const QRect anchor(grid->viewport()->mapToGlobal(grid->CellRect(1, 3).topLeft()), grid->CellRect(1, 3).size());
    EXPECT_EQ(answer.geometry.right(), anchor.right());
    EXPECT_EQ(answer.geometry.top(), anchor.bottom() + 1);
    EXPECT_GE(answer.geometry.width(), anchor.width());

    PickListAnswer cancel{{Qt::Key_Up, Qt::Key_Escape}};
    {
        const auto runner = cancel.Install();
        Key(Qt::Key_Return);
    }
    // When the list reopens, the current value's index 2 is preselected. Up then moves to 1 and
    // Escape throws that choice away.
    EXPECT_EQ(cancel.preselected, 2);
    EXPECT_EQ(editors[2]->Value(), "ORACLE cервер ") << "Esc leaves the value";

    // Ctrl+Enter picks without opening the list. It steps from index 0, where the editor left it,
    // not from the current value's index 2.
    Key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editors[2]->Value(), "MSSQL cервер") << "Ctrl+Enter from an index left at 0";
    EXPECT_EQ(Box()->text(), QString("MSSQL cервер"));
}

// Typed but not yet stored: the list takes the box's text as the value
// before it opens (so the typed value is the one preselected), or does not
// open when the text is refused.
TEST_F(PropGridWidget, TheListTakesTheTypedTextBeforeItOpens)
{
    struct Case {
        const char* name;
        bool byButton; // the arrow button, else Enter
        QString typed;
        bool opens;
        int preselected;
        std::string value; // the editor's value while the list is open and after Esc
        std::size_t errorBoxes;
    };
    // Letter case is ignored when the preselection is looked up, but the typed text is stored
    // exactly as typed. A text outside the list is stored too and preselects -1. A refused text
    // gives one error box and the list never opens.
    const Case cases[] = {
        {"Enter, a value of the list in other letter case", false, "mssql cервер", true, 1, "mssql cервер", 0},
        {"the arrow button, a value of the list", true, "ORACLE cервер ", true, 2, "ORACLE cервер ", 0},
        {"Enter, a value outside the list", false, "SQLite", true, -1, "SQLite", 0},
        {"the arrow button, a refused text", true, "bad value", false, -99, "Paradox", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have stored its typed text, so each case starts from Paradox again.
        editors[2]->SetStrValue("Paradox");
        widgettest::Click(grid->viewport(), CellCenter(1, 3));
        ASSERT_EQ(grid->Row(), 3);
        // setText changes only the box, so nothing is stored before the list is asked to open.
        Box()->setText(c.typed);
        std::string valueWhileOpen = "(not opened)";
        PickListAnswer answer{{Qt::Key_Escape}};
        // Reads the stored value while the popup is up, which shows it was stored before the list
        // opened.
        answer.whileOpen = [&](QWidget&) { valueWhileOpen = editors[2]->Value(); };
        // Records every message box shown while it is in scope.
        guitest::BoxRecorder boxes;
        {
            const auto runner = answer.Install();
            if (c.byButton)
                widgettest::Click(grid->Button, grid->Button->rect().center());
            else
                Key(Qt::Key_Return);
        }
        EXPECT_EQ(boxes.boxes.size(), c.errorBoxes);
        EXPECT_EQ(answer.shownCount >= 0, c.opens);
        EXPECT_EQ(answer.preselected, c.preselected);
        if (c.opens) {
            EXPECT_EQ(valueWhileOpen, c.value) << "stored before the list opened";
        }
        EXPECT_EQ(editors[2]->Value(), c.value);
        EXPECT_EQ(Box()->text(), c.typed) << "the box keeps what was typed";
        EXPECT_EQ(grid->Row(), 3);
        // Puts the button back into a state that accepts a click, so the next case's click on the
        // button is not ignored.
        grid->Button->Tick(true);
    }
}

TEST_F(PropGridWidget, ValidationKeepsTheRow)
{
    Arrow(Qt::Key_Down, 2);
    Box()->setText("bad value");
    {
        guitest::BoxRecorder boxes;
        // A refused value raises an error box on a move by key, and the row stays put.
        Key(Qt::Key_Down);
        QCoreApplication::processEvents();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, gui::BoxKind::Error);
        EXPECT_EQ(boxes.boxes[0].text, "Значение недопустимо.");
    }
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(Box()->text(), QString("bad value")) << "the text stays";
    EXPECT_EQ(editors[1]->Value(), "value of Пароль");
    Box()->setText("bad!");
    {
        guitest::BoxRecorder boxes;
        // This text is refused as well, but without any message.
        Key(Qt::Key_Up);
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.boxes.empty()) << "no message: refused silently";
    }
    EXPECT_EQ(grid->Row(), 2);
    {
        guitest::BoxRecorder boxes;
        Box()->setText("bad value");
        // A click on another row with a refused value is also refused without a message, and the
        // row stays.
        widgettest::Click(grid->viewport(), CellCenter(1, 5));
        EXPECT_TRUE(boxes.boxes.empty()) << "under the mouse: refused silently";
    }
    EXPECT_EQ(grid->Row(), 2);
    Box()->setText("good");
    // A valid text is stored when the row is left.
    Arrow(Qt::Key_Down, 3);
    EXPECT_EQ(editors[1]->Value(), "good");
}

TEST_F(PropGridWidget, TheEllipsisButtonOpensTheDialog)
{
    ASSERT_EQ(grid->Row(), 1);
    const QPoint center = grid->Button->rect().center();
    widgettest::Mouse(grid->Button, QEvent::MouseButtonPress, center);
    // The press alone opens nothing; it only shows the pressed state.
    EXPECT_EQ(grid->Button->State(), TPropButtonState::bsPressed);
    widgettest::Mouse(grid->Button, QEvent::MouseButtonRelease, center);
    // The release runs the editor's dialog once; the test editor's dialog sets "from dialog",
    // which is then reloaded into the box.
    EXPECT_EQ(editors[0]->EditCalls, 1);
    EXPECT_EQ(editors[0]->Value(), "from dialog");
    EXPECT_EQ(Box()->text(), QString("from dialog"));
    EXPECT_EQ(grid->Button->State(), TPropButtonState::bsHot);
    // After a click the button stays hot with its timer running, and clicks are ignored until a
    // Tick(true), as the next lines show.
    EXPECT_TRUE(grid->Button->Timer->Enabled());
    // A second click before the timer saw the mouse again does nothing.
    widgettest::Mouse(grid->Button, QEvent::MouseButtonPress, center);
    widgettest::Mouse(grid->Button, QEvent::MouseButtonRelease, center);
    EXPECT_EQ(editors[0]->EditCalls, 1);
    grid->Button->Tick(true);
    widgettest::Click(grid->Button, center);
    EXPECT_EQ(editors[0]->EditCalls, 2);
}

TEST_F(PropGridWidget, NameColumnIsAtMostHalfTheWidth)
{
    // The long name is set before SetGroups is called again, so the layout is built anew from it.
    editors[0]->SetName("Очень длинное название параметра, которое не помещается");
    grid->SetGroups(groups.get());
    grid->resize(200, 300);
    QCoreApplication::processEvents();
    // With a long name, column 0 is capped at half the client width and column 1 takes the rest.
    // For a client width of 197 that is 98 and 99.
    EXPECT_EQ(grid->ColWidth(0), grid->ClientWidth() / 2);
    EXPECT_EQ(grid->ColWidth(1), grid->ClientWidth() - grid->ClientWidth() / 2);
    // The capped name wraps onto more lines, so its row is taller than a one-line row.
    EXPECT_GT(grid->RowHeight(1), grid->RowHeight(2)) << "the long name wraps";
    grid->resize(1200, 300);
    QCoreApplication::processEvents();
    // At 1200 pixels the name fits in less than half.
    EXPECT_LT(grid->ColWidth(0), grid->ClientWidth() / 2);
}

TEST_F(PropGridWidget, AnEditorFreedWhileShownLeavesTheGrid)
{
    Arrow(Qt::Key_Down, 2);
    Box()->setText("typed, then the editor goes");
    // Freeing an editor removes its row from the live grid: six rows become five.
    delete editors[1];
    EXPECT_EQ(grid->RowCount(), 5);
    EXPECT_EQ(grid->RowsCount(), 5);
    // Row 2 now holds the Драйвер editor, which moved up one row.
    EXPECT_EQ(grid->EditorAt(2), editors[2]);
    EXPECT_EQ(Box()->text(), QString("Paradox")) << "the box shows the editor now in the row";
    // The rows are now title, Папка, Драйвер, title, Таймаут, so Down from 2 skips the title at 3
    // and lands on 4.
    Arrow(Qt::Key_Down, 4);
    // The text typed for the freed editor is not stored into the editor that took its row.
    EXPECT_EQ(editors[2]->Value(), "Paradox") << "the freed editor's text went nowhere";
    // Freeing the groups detaches the grid: no groups, no rows, and no box or button shown.
    groups.reset();
    EXPECT_EQ(grid->Groups(), nullptr);
    EXPECT_EQ(grid->RowsCount(), 0);
    EXPECT_FALSE(grid->Button->isVisible());
    EXPECT_FALSE(Box()->isVisible());
    // A key press and a repaint on a grid with no groups; the test passes if both return.
    Key(Qt::Key_Up);
    grid->repaint();
}

// Renders a widget and, when given, the pick list over it where it lies on
// the screen; saves the picture in the build folder.
QImage SaveShot(QWidget& grid, QWidget* popup, const char* name)
{
    // Everything is laid out in global coordinates, because the popup's geometry is global.
    const QPoint origin = grid.mapToGlobal(QPoint(0, 0));
    QRect area(origin, grid.size());
    if (popup) area = area.united(popup->geometry());
    QImage image(area.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // The grid is drawn at its offset inside the united area. With the area at (90,40) and the
    // grid at (100,50), it is drawn at (10,10).
    grid.render(&p, origin - area.topLeft());
    if (popup) popup->render(&p, popup->geometry().topLeft() - area.topLeft());
    p.end();
    // The picture is saved next to the test binary.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return image;
}

std::size_t Colours(const QImage& image)
{
    std::set<QRgb> colours;
    // Only every second pixel in each direction is sampled, which is enough to count distinct
    // colours.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

TEST_F(PropGridWidget, Screenshots)
{
    editors[1]->SetStrValue("secret");
    widgettest::Click(grid->viewport(), CellCenter(1, 3));
    ASSERT_EQ(grid->Row(), 3);
    const QImage plain = SaveShot(*grid, nullptr, "PropGrid.png");
    // More than four colours shows that the grid actually drew cells and text, not just a blank
    // picture.
    EXPECT_GT(Colours(plain), 4u);

    QImage withList;
    PickListAnswer answer{{Qt::Key_Escape}};
    answer.whileOpen = [&](QWidget& popup) {
        auto& form = static_cast<TPickListForm&>(popup);
        // A row is highlighted so the picture also shows the list's selection colour.
        form.List->setCurrentRow(1);
        withList = SaveShot(*grid, &popup, "PropGrid-picklist.png");
    };
    {
        const auto runner = answer.Install();
        Key(Qt::Key_Return);
    }
    // withList stays null unless the list actually opened and whileOpen ran.
    ASSERT_FALSE(withList.isNull());
    EXPECT_GE(withList.width(), plain.width());
    EXPECT_GT(Colours(withList), Colours(plain)) << "the list adds its own colours";
}

} // namespace
