// The application object, its title, the main window and the message loop.
//
// gui::Application is the one QApplication of the program. Besides running
// the message loop it is the last line of the handler guard: an exception
// that some event handler let through is caught where Qt dispatches the
// event and shown like any other (HandlerGuard.h), so none ever unwinds
// through Qt's event loop.
#pragma once

#include <string>
#include <string_view>

#include <QApplication>

class QRect;
class QWidget;

namespace gui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    // Runs the message loop until the last window closes; the loop's exit code.
    int Run();

    bool notify(QObject* receiver, QEvent* event) override;
};

// The title shown as the caption of error boxes. Until one is set it is the
// default title: the program file's name without folder and extension.
void SetApplicationTitle(std::string_view title);
std::string ApplicationTitle();
std::string DefaultApplicationTitle();

// The main window, on which dialogs are centred and which owns message
// boxes when no other window is active. Forgotten when it is destroyed.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// Centres window on the main window, or on its screen when there is none.
void CenterOnMainForm(QWidget& window);

// Moves window (a top-level one with its size set) within the work area of
// owner's screen so that its frame leaves keep (screen coordinates, a part
// of owner) in sight: beside owner where there is room, else above or below
// keep, made lower when neither has room for all of it. A window not yet
// shown is taken to get a frame like owner's.
void PlaceClearOf(QWidget& window, const QWidget& owner, const QRect& keep);

} // namespace gui
