// Message boxes: what each kind asks of the seam, and the real box it would
// show without an answerer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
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

// What one of the X11 tools prints about the display Qt is on; empty when it
// fails.
QString XTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString Hex(quint64 id) { return "0x" + QString::number(id, 16); }

// The number after label ("Width: 320", "window id # 0x400007").
std::optional<qint64> Number(const QString& text, const QString& label)
{
    const qsizetype at = text.indexOf(label);
    if (at < 0) return std::nullopt;
    const QString rest = text.mid(at + label.size()).trimmed();
    const QString word = rest.section(QRegularExpression("[\\s,]"), 0, 0);
    bool ok = false;
    const qint64 value = word.startsWith("0x") ? word.mid(2).toLongLong(&ok, 16) : word.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// A window as the X server has it.
struct XWindow {
    bool found = false;
    QRect outer; // on the screen, its border included
    QRect inner; // on the screen, its border left out
    bool viewable = false;
    qint64 root = -1;
    qint64 parent = -1;
};

XWindow ReadXWindow(quint64 id)
{
    const QString info = XTool("xwininfo", {"-id", Hex(id), "-tree", "-stats"});
    XWindow window;
    const auto x = Number(info, "Absolute upper-left X:"), y = Number(info, "Absolute upper-left Y:");
    const auto width = Number(info, "Width:"), height = Number(info, "Height:");
    const auto border = Number(info, "Border width:");
    const auto root = Number(info, "Root window id:"), parent = Number(info, "Parent window id:");
    window.found = x && y && width && height && border && root && parent;
    if (!window.found) return window;
    window.root = *root;
    window.parent = *parent;
    window.outer = QRect(int(*x), int(*y), int(*width + 2 * *border), int(*height + 2 * *border));
    window.inner = window.outer.adjusted(int(*border), int(*border), -int(*border), -int(*border));
    window.viewable = info.contains("Map State: IsViewable");
    return window;
}

// The box as the window manager has framed it, or what is not there yet.
struct WmFrame {
    QString missing;
    QRect frame; // the frame window on the screen
    QRect inner; // the box on the screen
};

WmFrame ReadWmFrame(quint64 id)
{
    WmFrame wm;
    const QString extents = XTool("xprop", {"-id", Hex(id), "_NET_FRAME_EXTENTS"});
    if (extents.isEmpty()) {
        wm.missing = "xprop cannot be run (from x11-utils)";
        return wm;
    }
    const QStringList sides = extents.section('=', 1).split(',', Qt::SkipEmptyParts);
    if (sides.size() != 4) {
        wm.missing = "the window manager has set no _NET_FRAME_EXTENTS on the box";
        return wm;
    }
    if (sides[2].trimmed().toInt() <= 0) {
        wm.missing = "the box's _NET_FRAME_EXTENTS have no title bar: " + extents.trimmed();
        return wm;
    }
    const XWindow box = ReadXWindow(id);
    if (!box.found) {
        wm.missing = "xwininfo does not know the box's window " + Hex(id);
        return wm;
    }
    // The frame: the box's ancestor that is a child of the root.
    XWindow frame = box;
    for (int depth = 0; frame.found && frame.parent != frame.root && depth < 16; ++depth)
        frame = ReadXWindow(quint64(frame.parent));
    if (!frame.found || frame.parent != frame.root || frame.outer == box.outer) {
        wm.missing = "the box is not inside a frame of the window manager";
        return wm;
    }
    if (!frame.viewable || !box.viewable) {
        wm.missing = "the frame is not mapped";
        return wm;
    }
    if (Number(XTool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}), "window id #") != std::optional<qint64>(id)) {
        wm.missing = "the window manager has not made the box its active window";
        return wm;
    }
    if (frame.outer.top() >= box.inner.top()) {
        wm.missing = "the frame has no room above the box";
        return wm;
    }
    wm.frame = frame.outer;
    wm.inner = box.inner;
    return wm;
}

// The box as the user sees it: on the offscreen platform the box alone;
// elsewhere the whole screen, once the window manager has framed the box
// (its _NET_FRAME_EXTENTS set, the frame mapped, the box its active window),
// the box is on the screen as it paints itself, and the title bar is drawn
// and has stayed the same over three looks.
QImage Shot(QWidget& box)
{
    if (QGuiApplication::platformName() == "offscreen") return box.grab().toImage();
    const quint64 id = box.winId();
    QImage screen;
    QImage lastBar;
    int sameLooks = 0;
    QString missing;
    const bool framed = guitest::WaitUntil(
        [&] {
            const WmFrame wm = ReadWmFrame(id);
            missing = wm.missing;
            if (!missing.isEmpty()) return false;
            screen = box.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage painted = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Nearly all of it: the buttons' icons may come out a little apart.
            const QImage onScreen = screen.copy(wm.inner);
            if (onScreen.size() != painted.size()) {
                missing = "the box is not on the screen at its own size";
                return false;
            }
            qsizetype differ = 0;
            for (int y = 0; y < painted.height(); ++y)
                for (int x = 0; x < painted.width(); ++x) differ += onScreen.pixel(x, y) != painted.pixel(x, y);
            if (differ * 20 >= painted.width() * painted.height()) {
                missing = "the box is not on the screen as it paints itself";
                return false;
            }
            const QImage bar =
                screen.copy(wm.frame.left(), wm.frame.top(), wm.frame.width(), wm.inner.top() - wm.frame.top());
            if (Colours(bar) <= 8) {
                missing = "the title bar is blank";
                return false;
            }
            sameLooks = bar == lastBar ? sameLooks + 1 : 0;
            lastBar = bar;
            if (sameLooks < 2) {
                missing = "the title bar is still being drawn";
                return false;
            }
            return true;
        },
        30000);
    EXPECT_TRUE(framed) << "after 30 s, no title bar drawn by a window manager: "
                        << missing.toStdString();
    return screen;
}

// The resolution window managers draw their title fonts at: the X server's
// on X11 (Xft's default), which Qt may round to its own; Qt's elsewhere.
qreal WindowManagerDpi()
{
    const qreal qt = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    if (QGuiApplication::platformName() != "xcb") return qt;
    const QString info = XTool("xdpyinfo", {});
    const qsizetype at = info.indexOf("resolution:");
    const qreal server = at < 0 ? 0 : info.mid(at + 11).section('x', 1, 1).section(' ', 0, 0).toDouble();
    EXPECT_GT(server, 0) << "xdpyinfo tells no resolution";
    return std::max(qt, server);
}

// Qt's own texts are Russian, and a box is as wide as the title bars of
// common window managers need for its caption.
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
        {"nothing chosen", gui::BoxKind::Information, "Изменение идентификаторов БД Велмо",
         "Ошибка: Не выбран ни один объект", QMessageBox::Ok, "OK"},
    };
    // The default title fonts of common window managers (a family not
    // installed stands for the one fontconfig puts in its place, as it does
    // for the window manager).
    struct TitleFont {
        const char* windowManager;
        const char* family;
        qreal points;
        bool bold;
    };
    const TitleFont titleFonts[] = {
        {"icewm", "DejaVu Sans", 12, false},
        {"openbox", "Sans", 8, true},
        {"xfwm4", "Sans", 9, true},
        {"metacity, mutter", "Cantarell", 11, true},
        {"kwin", "Noto Sans", 10, false},
    };
    // Qt takes point sizes at its own resolution.
    const qreal scale = WindowManagerDpi() / QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = gui::MakeMessageBox({c.kind, c.caption, c.text}, nullptr);
        box->show();
        QAbstractButton* button = box->button(c.button);
        ASSERT_NE(button, nullptr);
        const QString text = button->text().remove('&');
        EXPECT_EQ(text.toStdString(), c.buttonText.toStdString());
        for (const TitleFont& f : titleFonts) {
            QFont font(f.family);
            font.setPointSizeF(f.points * scale);
            font.setBold(f.bold);
            const QFontMetrics title(font);
            // The caption comes after the window icon and before three
            // buttons, each a square of the bar's height (about one and a
            // half lines), with a line's room at either edge.
            const int barRoom = 4 * (title.height() * 3 / 2) + 2 * title.height();
            EXPECT_GE(box->width(), title.horizontalAdvance(QString::fromStdString(c.caption)) + barRoom)
                << f.windowManager;
        }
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
