// Message boxes behind the seam that tests answer.
#include "platform/gui/MessageBoxes.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QScreen>

#include "platform/gui/Application.h"

namespace gui {

namespace {

BoxAnswerer& AnswererStore()
{
    static BoxAnswerer answerer;
    return answerer;
}

QString ToQ(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* BoxOwner()
{
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return MainForm();
}

} // namespace

BoxAnswerer SetBoxAnswerer(BoxAnswerer answerer)
{
    BoxAnswerer previous = std::move(AnswererStore());
    AnswererStore() = std::move(answerer);
    return previous;
}

int TitleBarWidth(const QString& caption)
{
    // Window managers draw the caption in a font of their own, at the
    // screen's physical resolution when no setting says otherwise, which may
    // be above Qt's logical one. Their defaults are 8 to 12 points, bold or
    // not; DejaVu Sans Bold at 12 points is wider than each of them. Qt's own
    // title-bar and application fonts, bold, count too.
    QFont windowManagers("DejaVu Sans");
    windowManagers.setBold(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const qreal logical = screen->logicalDotsPerInchY();
        const qreal physical = std::min(screen->physicalDotsPerInchY(), 2 * logical);
        windowManagers.setPixelSize(static_cast<int>(std::ceil(12 * std::max(logical, physical) / 72)));
    } else {
        windowManagers.setPointSize(12);
    }
    int width = 0;
    for (QFont font : {windowManagers, QApplication::font("QMdiSubWindowTitleBar"), QApplication::font()}) {
        font.setBold(true);
        const QFontMetrics metrics(font);
        // A bar about one and a half lines high: the icon and three buttons
        // are squares of its height, its edges and gaps take two lines more.
        const int bar = metrics.height() * 3 / 2;
        width = std::max(width, metrics.horizontalAdvance(caption) + 4 * bar + 2 * metrics.height());
    }
    return width;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const BoxRequest& request, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(ToQ(request.caption));
    box->setText(ToQ(request.text));
    box->setTextFormat(Qt::PlainText);
    switch (request.kind) {
    case BoxKind::Question:
    case BoxKind::Warning:
        box->setIcon(request.kind == BoxKind::Question ? QMessageBox::Question : QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
        break;
    case BoxKind::Information:
        box->setIcon(QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        break;
    case BoxKind::Error:
        box->setIcon(QMessageBox::Critical);
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        break;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(box->windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

BoxButton Show(const BoxRequest& request)
{
    if (AnswererStore()) {
        // A copy, so an answerer that replaces itself stays alive while it runs.
        const BoxAnswerer answerer = AnswererStore();
        return answerer(request);
    }
    auto box = MakeMessageBox(request, BoxOwner());
    const int pressed = box->exec();
    if (request.kind == BoxKind::Question || request.kind == BoxKind::Warning)
        return pressed == QMessageBox::Yes ? BoxButton::Yes : BoxButton::No;
    return BoxButton::Ok;
}

bool AskYesNo(std::string_view text)
{
    return Show({BoxKind::Question, kQuestionCaption, std::string(text)}) == BoxButton::Yes;
}

bool AskYesNoWarning(std::string_view text)
{
    return Show({BoxKind::Warning, kQuestionCaption, std::string(text)}) == BoxButton::Yes;
}

void ShowInformation(std::string_view text, std::string_view caption)
{
    Show({BoxKind::Information, caption.empty() ? ApplicationTitle() : std::string(caption), std::string(text)});
}

void ShowErrorBox(std::string_view text)
{
    Show({BoxKind::Error, ApplicationTitle(), std::string(text)});
}

} // namespace gui
