// Message boxes: what each kind asks of the seam, and the real box it would
// show without an answerer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/gui/MessageBoxes.h"
#include "tests/platform/gui/GuiTestSupport.h"

namespace {

TEST(MessageBoxes, QuestionsAskTheSeamWithTheWarningCaption)
{
    struct Case {
        const char* name;
        gui::BoxButton answer;
        bool yes;
    };
    const Case cases[] = {
        {"Yes answers true", gui::BoxButton::Yes, true},
        {"No answers false", gui::BoxButton::No, false},
        {"a box closed otherwise answers false", gui::BoxButton::Ok, false},
    };
    for (const Case& c : cases) {
        guitest::BoxRecorder boxes(c.answer);
        EXPECT_EQ(gui::AskYesNo("Вы действительно хотите прервать операцию ?"), c.yes) << c.name;
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes.boxes[0].kind, gui::BoxKind::Question) << c.name;
        EXPECT_EQ(boxes.boxes[0].caption, "Предупреждение") << c.name;
        EXPECT_EQ(boxes.boxes[0].text, "Вы действительно хотите прервать операцию ?") << c.name;
    }
}

TEST(MessageBoxes, InformationAndErrorBoxesTakeTheirCaptions)
{
    const guitest::TitleScope title("Изменение идентификаторов БД Велмо");
    guitest::BoxRecorder boxes;
    gui::ShowInformation("Изменено идентификаторов: 5", "Операция завершена");
    gui::ShowInformation("ВНИМАНИЕ! Необходимо выбрать элемент.");
    gui::ShowErrorBox("Объект не найден.");
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].kind, gui::BoxKind::Information);
    EXPECT_EQ(boxes.boxes[0].caption, "Операция завершена");
    EXPECT_EQ(boxes.boxes[1].kind, gui::BoxKind::Information);
    EXPECT_EQ(boxes.boxes[1].caption, "Изменение идентификаторов БД Велмо");
    EXPECT_EQ(boxes.boxes[1].text, "ВНИМАНИЕ! Необходимо выбрать элемент.");
    EXPECT_EQ(boxes.boxes[2].kind, gui::BoxKind::Error);
    EXPECT_EQ(boxes.boxes[2].caption, "Изменение идентификаторов БД Велмо");
    EXPECT_EQ(boxes.boxes[2].text, "Объект не найден.");
}

TEST(MessageBoxes, ScopedAnswerersNestAndRestore)
{
    guitest::BoxRecorder outer(gui::BoxButton::Yes);
    {
        guitest::BoxRecorder inner(gui::BoxButton::No);
        EXPECT_FALSE(gui::AskYesNo("inner"));
        EXPECT_EQ(inner.boxes.size(), 1u);
    }
    EXPECT_TRUE(gui::AskYesNo("outer"));
    ASSERT_EQ(outer.boxes.size(), 1u);
    EXPECT_EQ(outer.boxes[0].text, "outer");
}

TEST(MessageBoxes, TheRealBoxHasTheKindsIconButtonsAndDefault)
{
    struct Case {
        const char* name;
        gui::BoxKind kind;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    const Case cases[] = {
        {"question: Yes/No with No the default", gui::BoxKind::Question, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {"warning question: Yes/No with No the default", gui::BoxKind::Warning, QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {"information: OK", gui::BoxKind::Information, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
        {"error: OK with the stop icon", gui::BoxKind::Error, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        auto box = gui::MakeMessageBox({c.kind, "Предупреждение", "Текст <b>как есть</b>"}, nullptr);
        EXPECT_EQ(box->icon(), c.icon) << c.name;
        EXPECT_EQ(box->standardButtons(), c.buttons) << c.name;
        ASSERT_NE(box->defaultButton(), nullptr) << c.name;
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton) << c.name;
        EXPECT_EQ(box->windowTitle(), QString("Предупреждение")) << c.name;
        EXPECT_EQ(box->text(), QString("Текст <b>как есть</b>")) << c.name;
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.name;
    }
}

std::size_t Colours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    return colours.size();
}

// The box as the user sees it: on the offscreen platform the box alone;
// elsewhere the whole screen, once the window manager has framed the box,
// given it the focus and written into its title bar, and the box is on the
// screen as it paints itself.
QImage Shot(QWidget& box)
{
    if (QGuiApplication::platformName() == "offscreen") return box.grab().toImage();
    QImage screen;
    const bool framed = guitest::WaitUntil([&] {
        const QRect frame = box.frameGeometry();
        const QRect inner = box.geometry();
        if (frame.top() >= inner.top() || !box.isActiveWindow()) return false;
        screen = box.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage painted = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Nearly all of it: the buttons' icons may come out a little apart.
        const QImage onScreen = screen.copy(inner);
        if (onScreen.size() != painted.size()) return false;
        qsizetype differ = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) differ += onScreen.pixel(x, y) != painted.pixel(x, y);
        return differ * 20 < painted.width() * painted.height() &&
               Colours(screen.copy(frame.left(), frame.top(), frame.width(), inner.top() - frame.top())) > 8;
    });
    EXPECT_TRUE(framed) << "no title bar drawn by a window manager";
    return screen;
}

// Qt's own texts are Russian, and a box is as wide as a window manager's
// title bar needs for its caption.
TEST(MessageBoxes, TheRealBoxSpeaksRussianAndFitsItsCaption)
{
    struct Case {
        const char* name;
        gui::BoxKind kind;
        std::string caption;
        std::string text;
        QMessageBox::StandardButton button;
        QString buttonText; // Russian keeps "OK"
    };
    const Case cases[] = {
        {"question", gui::BoxKind::Question, "Предупреждение", "Резервная копия сделана?", QMessageBox::Yes, "Да"},
        {"question", gui::BoxKind::Question, "Предупреждение", "Резервная копия сделана?", QMessageBox::No, "Нет"},
        {"end of run", gui::BoxKind::Information, "Операция завершена",
         "Операция завершена\r\nИзменено идентификаторов: 5\r\nВремя работы: 00:00:01", QMessageBox::Ok, "OK"},
        {"run cancelled", gui::BoxKind::Information, "Операция прервана пользователем",
         "Операция прервана пользователем\r\nИзменено идентификаторов: 0\r\nВремя работы: 00:00:01",
         QMessageBox::Ok, "OK"},
        {"the program's title", gui::BoxKind::Error, "Изменение идентификаторов БД Велмо", "Объект не найден.",
         QMessageBox::Ok, "OK"},
    };
    // Title bars show the caption in bold after the window icon and before
    // three buttons, each a square of the bar's height (about one and a half
    // lines), with a line's room at either edge.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const int barRoom = 4 * (title.height() * 3 / 2) + 2 * title.height();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = gui::MakeMessageBox({c.kind, c.caption, c.text}, nullptr);
        box->show();
        QAbstractButton* button = box->button(c.button);
        ASSERT_NE(button, nullptr);
        const QString text = button->text().remove('&');
        EXPECT_EQ(text.toStdString(), c.buttonText.toStdString());
        EXPECT_GE(box->width(), title.horizontalAdvance(QString::fromStdString(c.caption)) + barRoom);
        const QString file = QString("MessageBox-%1-%2.png").arg(QGuiApplication::platformName()).arg(++index);
        EXPECT_TRUE(Shot(*box).save(QDir(QCoreApplication::applicationDirPath()).filePath(file), "PNG"));
        box->hide();
    }
    // Qt's dialogs too.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
}

TEST(MessageBoxes, WithoutAnAnswererTheRealBoxRunsAndAnswers)
{
    const gui::ScopedBoxAnswerer real(nullptr);
    struct Case {
        const char* name;
        QMessageBox::StandardButton press;
        bool yes;
    };
    const Case cases[] = {
        {"Yes pressed", QMessageBox::Yes, true},
        {"No pressed", QMessageBox::No, false},
    };
    for (const Case& c : cases) {
        QString title;
        // Looks for the box inside its own modal loop and presses a button.
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                title = box->windowTitle();
                box->button(c.press)->click();
                presser.stop();
                return;
            }
        });
        presser.start(5);
        EXPECT_EQ(gui::AskYesNo("Продолжить?"), c.yes) << c.name;
        EXPECT_EQ(title, QString("Предупреждение")) << c.name;
    }
}

} // namespace
