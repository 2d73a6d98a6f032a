// The application object, its title and the main window.
#include "platform/gui/Application.h"

#include <algorithm>
#include <optional>

#include <QLibraryInfo>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include "platform/gui/HandlerGuard.h"
#include "platform/rtl/SysUtils.h"

namespace gui {

namespace {

std::optional<std::string>& TitleStore()
{
    static std::optional<std::string> title;
    return title;
}

QPointer<QWidget>& MainFormStore()
{
    static QPointer<QWidget> form;
    return form;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The program speaks Russian whatever the machine's locale: so do Qt's
    // own texts (standard buttons, dialogs).
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

int Application::Run()
{
    return exec();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

void SetApplicationTitle(std::string_view title)
{
    TitleStore() = std::string(title);
}

std::string ApplicationTitle()
{
    return TitleStore() ? *TitleStore() : DefaultApplicationTitle();
}

std::string DefaultApplicationTitle()
{
    return rtl::ChangeFileExt(rtl::ExtractFileName(rtl::ProgramFileName()), "");
}

void SetMainForm(QWidget* form)
{
    MainFormStore() = form;
}

QWidget* MainForm()
{
    return MainFormStore().data();
}

void CenterOnMainForm(QWidget& window)
{
    QRect area;
    if (QWidget* main = MainForm(); main && main != &window && main->isVisible())
        area = main->frameGeometry();
    else if (QScreen* screen = window.screen())
        area = screen->availableGeometry();
    if (area.isEmpty()) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}

void PlaceClearOf(QWidget& window, const QWidget& owner, const QRect& keep)
{
    QScreen* screen = owner.screen() ? owner.screen() : window.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect ownerFrame = owner.isVisible() ? owner.frameGeometry() : keep;
    const auto marginsOf = [](const QWidget& w) {
        const QRect frame = w.frameGeometry();
        const QRect inner = w.geometry();
        return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
    };
    const QMargins margins = window.isVisible() || !owner.isVisible() ? marginsOf(window) : marginsOf(owner);
    QSize frameSize = window.size().grownBy(margins);
    frameSize.setWidth(std::min(frameSize.width(), area.width()));

    // Shifted into the work area as far as it fits.
    const auto inArea = [&](QRect frame) {
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
        return frame;
    };
    // Beside the owner (right, left, below, above), else clear of keep only
    // (above it, below it) a title bar's height right of the owner's edge.
    const int offset = std::max(margins.top(), 24);
    const struct {
        QRect frame;
        const QRect& avoid;
    } places[] = {
        {QRect(QPoint(ownerFrame.right() + 1, ownerFrame.top()), frameSize), ownerFrame},
        {QRect(QPoint(ownerFrame.left() - frameSize.width(), ownerFrame.top()), frameSize), ownerFrame},
        {QRect(QPoint(ownerFrame.left(), ownerFrame.bottom() + 1), frameSize), ownerFrame},
        {QRect(QPoint(ownerFrame.left(), ownerFrame.top() - frameSize.height()), frameSize), ownerFrame},
        {QRect(QPoint(ownerFrame.left() + offset, keep.top() - frameSize.height()), frameSize), keep},
        {QRect(QPoint(ownerFrame.left() + offset, keep.bottom() + 1), frameSize), keep},
    };
    std::optional<QRect> chosen;
    for (const auto& place : places)
        if (const QRect frame = inArea(place.frame); area.contains(frame) && !frame.intersects(place.avoid)) {
            chosen = frame;
            break;
        }
    if (!chosen) {
        // Lower, into the larger room above or below keep.
        const int above = keep.top() - area.top();
        const int below = area.bottom() - keep.bottom();
        const QSize lower(frameSize.width(), std::max(above, below));
        const int y = above >= below ? area.top() : keep.bottom() + 1;
        chosen = inArea(QRect(QPoint(ownerFrame.left() + offset, y), lower));
        window.resize(std::max(1, lower.width() - margins.left() - margins.right()),
                      std::max(1, lower.height() - margins.top() - margins.bottom()));
    } else if (frameSize.width() != window.size().grownBy(margins).width()) {
        window.resize(frameSize.width() - margins.left() - margins.right(), window.height());
    }
    window.move(chosen->topLeft());
}

} // namespace gui
