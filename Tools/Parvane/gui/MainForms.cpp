// The main window of the identifier changer.
#include "Tools/Parvane/gui/MainForms.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "CoreLib/controls/ControlGroupItems.h"
#include "CoreLib/controls/HTMLReports.h"
#include "Tools/Parvane/gui/SelectLayersForms.h"
#include "gismodel/forms/VelmoDbParams.h"
#include "platform/gui/HandlerGuard.h"
#include "platform/gui/MessageBoxes.h"
#include "platform/gui/Progress.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace {

// The four captions below fill the database row and the options group built in CreateControls.
constexpr const char* kDatabase = "База данных:";
constexpr const char* kOpen = "Открыть";
constexpr const char* kOptions = "Опции";
constexpr const char* kMode = "Режим работы:";
// The items go into ChangeType in this order, so an item's position is the mode value:
// UpdateControls compares it with cmSystemObjects and cmSpatialObjects, and btnChangeClick passes
// it as TRunOptions::Mode. Reordering the list changes which mode each caption runs.
constexpr const char* kModes[] = {
    "Смена генератора базы",
    "Изменение идентификаторов системных объектов",
    "Изменение идентификаторов пространственных объектов",
    "Смена всех идентификаторов",
};
constexpr const char* kChangeDBID = "Изменить идентификатор базы данных";
constexpr const char* kOnlyCurrentIDs = "Изменять идентификаторы только активного пространства идентификаторов";
constexpr const char* kSaveLog = "Сохранять лог";
constexpr const char* kChange = "Изменить";
constexpr const char* kCancel = "Отмена";

// fromStdString reads the bytes as UTF-8, so engine texts must come in that encoding to show
// correctly.
QString Q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// ---- creation and destruction -----------------------------------------------------------

TMainForm::TMainForm(std::string logPath, QWidget* parent) : QMainWindow(parent), FEngine(*this)
{
    setWindowTitle(MainFormText::Title);
    CreateControls();

    // The order of this list fixes the indices used just below: items 0 to 5 (btnOpen to SaveLog)
    // form the main group, and items 6 and 7 (ProgressBar, btnCancel) form the progress group.
    // Inserting a widget here shifts both groups.
    for (QWidget* w : std::initializer_list<QWidget*>{btnOpen, ChangeType, chkChangeDBID, ChangeIDOnlyCurrentIDs,
                                                      btnChange, SaveLog, ProgressBar, btnCancel})
        groupItems_.push_back(std::make_unique<TWidgetGroupItem>(w));
    // The main group is what a run disables, from btnChangeClick and StartProgress, and what
    // EndRun and EndProgress enable again.
    FMainControls.AddControls({groupItems_[0].get(), groupItems_[1].get(), groupItems_[2].get(),
                               groupItems_[3].get(), groupItems_[4].get(), groupItems_[5].get()});
    // The progress group is shown and enabled only between StartProgress and EndProgress.
    FProgressControls.AddControls({groupItems_[6].get(), groupItems_[7].get()});

    // The window comes up whatever happens to the log; its failure is shown
    // once the window can own the box.
    if (!FLog.Open(logPath))
        QTimer::singleShot(0, this, gui::Guarded([this] { ReportLogFailure(); }));

    // No pair is open yet, so this leaves btnChange and the options group disabled.
    UpdateControls();

    // Centred on the screen.
    if (const QScreen* screen = this->screen()) {
        // The frame geometry includes the window border, and the available geometry leaves out
        // screen areas reserved by the desktop, so the whole window is centred in the usable area.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TMainForm::~TMainForm()
{
    // The databases are closed before the log, while the form and its controls still exist.
    CloseDatabases();
    FLog.Close();
}

void TMainForm::CreateControls()
{
    // Every widget below has the window or the central widget as parent, so Qt deletes them with
    // the window.
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    auto* dbRow = new QHBoxLayout;
    Label1 = new QLabel(kDatabase, central);
    // The caption shows the text the engine returns for an opened pair, or NotOpen when no pair is
    // attached.
    DBCaption = new QLineEdit(MainFormText::NotOpen, central);
    DBCaption->setReadOnly(true);
    btnOpen = new QPushButton(kOpen, central);
    Label1->setBuddy(DBCaption);
    dbRow->addWidget(Label1);
    dbRow->addWidget(DBCaption, 1);
    dbRow->addWidget(btnOpen);
    layout->addLayout(dbRow);

    GroupBox3 = new QGroupBox(kOptions, central);
    auto* options = new QGridLayout(GroupBox3);
    Label2 = new QLabel(kMode, GroupBox3);
    ChangeType = new QComboBox(GroupBox3);
    ChangeType->setEditable(false);
    for (const char* mode : kModes) ChangeType->addItem(mode);
    // The window starts in the generator mode, which is index cmChangeGenerator in kModes.
    ChangeType->setCurrentIndex(cmChangeGenerator);
    Label2->setBuddy(ChangeType);
    chkChangeDBID = new QCheckBox(kChangeDBID, GroupBox3);
    ChangeIDOnlyCurrentIDs = new QCheckBox(kOnlyCurrentIDs, GroupBox3);
    SaveLog = new QCheckBox(kSaveLog, GroupBox3);
    // The box starts checked, so btnChangeClick refuses to run while the log file could not be
    // opened, until the box is cleared.
    SaveLog->setChecked(true);
    options->addWidget(Label2, 0, 0);
    options->addWidget(ChangeType, 0, 1);
    options->addWidget(chkChangeDBID, 1, 0, 1, 2);
    options->addWidget(ChangeIDOnlyCurrentIDs, 2, 0, 1, 2);
    options->addWidget(SaveLog, 3, 0, 1, 2);
    options->setColumnStretch(1, 1);
    layout->addWidget(GroupBox3);
    layout->addStretch(1);

    auto* runRow = new QHBoxLayout;
    ProgressBar = new QProgressBar(central);
    // This range is a placeholder while the bar is hidden; StartProgress sets the real one.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    // The bar and Cancel stay hidden until StartProgress shows the progress group.
    ProgressBar->hide();
    btnCancel = new QPushButton(kCancel, central);
    btnCancel->hide();
    btnChange = new QPushButton(kChange, central);
    runRow->addWidget(ProgressBar, 1);
    runRow->addWidget(btnCancel);
    runRow->addStretch();
    runRow->addWidget(btnChange);
    layout->addLayout(runRow);

    // Both panels are permanent widgets, so no passing status message ever
    // covers them.
    StatusBar = new QStatusBar(this);
    setStatusBar(StatusBar);
    StatusPanels[0] = new QLabel(StatusBar);
    StatusPanels[0]->setAlignment(Qt::AlignCenter);
    // The width is two 'W' characters plus 8 pixels, so the panel keeps its size as the spinner
    // character changes.
    StatusPanels[0]->setMinimumWidth(StatusPanels[0]->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 8);
    StatusPanels[1] = new QLabel(StatusBar);
    StatusPanels[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusBar->addPermanentWidget(StatusPanels[0], 0);
    StatusBar->addPermanentWidget(StatusPanels[1], 1);

    // Each widget gets its member name as its object name, so findChild can reach it under that
    // name.
    const std::pair<QWidget*, const char*> names[] = {
        {Label1, "Label1"},
        {DBCaption, "DBCaption"},
        {btnOpen, "btnOpen"},
        {GroupBox3, "GroupBox3"},
        {Label2, "Label2"},
        {ChangeType, "ChangeType"},
        {chkChangeDBID, "chkChangeDBID"},
        {ChangeIDOnlyCurrentIDs, "ChangeIDOnlyCurrentIDs"},
        {SaveLog, "SaveLog"},
        {btnChange, "btnChange"},
        {ProgressBar, "ProgressBar"},
        {btnCancel, "btnCancel"},
        {StatusBar, "StatusBar"},
    };
    for (const auto& [widget, name] : names) widget->setObjectName(name);

    // Every handler is wrapped in gui::Guarded, because btnChangeClick and OpenDatabases throw on
    // failure.
    connect(btnOpen, &QPushButton::clicked, this, gui::Guarded([this] { btnOpenClick(); }));
    connect(btnChange, &QPushButton::clicked, this, gui::Guarded([this] { btnChangeClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, gui::Guarded([this] { btnCancelClick(); }));
    // A new mode only changes which controls are enabled, through UpdateControls.
    connect(ChangeType, &QComboBox::currentIndexChanged, this, gui::Guarded([this] { ChangeTypeChange(); }));

    // Sizeable; the controls stretch with the width.
    resize(std::max(560, sizeHint().width()), sizeHint().height());
}

void TMainForm::ReportLogFailure()
{
    // The check is repeated because the timer fires after construction.
    if (!FLog.IsOpen()) gui::ShowException(FLog.Error());
}

// ---- event handlers ---------------------------------------------------------------------

bool TMainForm::RefuseDuringRun()
{
    // Callers return as soon as this gives true; the user has already been told why.
    if (!FEngine.Running()) return false;
    gui::ShowInformation(EngineText::RunUnderWay);
    return true;
}

void TMainForm::btnOpenClick()
{
    if (RefuseDuringRun()) return;
    // When the OpenDialog hook is set, it replaces the standard dialog. A pair with Ok false
    // leaves the current pair attached.
    if (OpenDialog) {
        TOpenedPair pair = OpenDialog();
        if (pair.Ok) OpenDatabases(std::move(pair.Db), std::move(pair.SemDb));
        return;
    }
    // The standard dialog starts from the engine's current pair and may replace either reference.
    // The pair is opened only when the dialog reports success.
    rtl::RefPtr<IUdb> db = FEngine.Db();
    rtl::RefPtr<IUdb> semDb = FEngine.SemDb();
    if (ShowOpenDbDialog(db, semDb, RequiredDbVersion)) OpenDatabases(std::move(db), std::move(semDb));
}

void TMainForm::btnCancelClick()
{
    // Asked once per run: a confirmed Cancel is not asked again.
    if (FEngine.Cancelled()) return;
    // The engine is told to cancel only after a Yes answer.
    if (gui::AskYesNo(MainFormText::CancelQuestion)) FEngine.Cancel();
}

void TMainForm::ChangeTypeChange() { UpdateControls(); }

void TMainForm::btnChangeClick()
{
    if (RefuseDuringRun()) return;
    // This throw happens before any control is disabled, so a refused run leaves the form as it
    // was.
    if (SaveLog->isChecked() && !FLog.IsOpen())
        throw rtl::Exception(rtl::Format(MainFormText::LogNotOpen, FLog.Error().c_str()));

    TRunOptions options;
    options.Mode = ChangeType->currentIndex();
    options.ChangeDBID = chkChangeDBID->isChecked();
    options.OnlyCurrentIDs = ChangeIDOnlyCurrentIDs->isChecked();

    // Held for the whole run, also where the engine leaves the busy state
    // between two phases.
    FMainControls.SetEnabled(false);
    // EndRun runs on both paths, so a failing run still restores the controls before the exception
    // goes on to the guard.
    try {
        FEngine.Run(options);
    } catch (...) {
        EndRun();
        throw;
    }
    EndRun();
}

void TMainForm::EndRun()
{
    // If a progress phase is still open (busy_ set by StartProgress and not cleared), EndProgress
    // closes it and restores the controls. Otherwise the main group was disabled only by
    // btnChangeClick and is enabled here.
    if (busy_) {
        EndProgress();
    } else {
        FMainControls.SetEnabled(true);
        UpdateControls();
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // While a run is under way the close is ignored and the user is told why; otherwise the window
    // closes.
    gui::Guard([&] {
        if (FEngine.Running()) {
            event->ignore();
            gui::ShowInformation(EngineText::RunUnderWay);
        } else {
            event->accept();
        }
    });
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Esc is the Cancel button's only while that button can be pressed.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && btnCancel->isVisible() &&
        btnCancel->isEnabled()) {
        // The event is accepted before the handler runs, so Esc does not reach the base class as
        // well.
        event->accept();
        gui::Guard([this] { btnCancelClick(); });
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- the pair ---------------------------------------------------------------------------

void TMainForm::OpenDatabases(rtl::RefPtr<IUdb> db, rtl::RefPtr<IUdb> semDb)
{
    // The caption and the engine's pair are not touched while a run uses them.
    if (FEngine.Running()) throw rtl::Exception(EngineText::RunUnderWay);
    try {
        // The engine attaches the pair and returns the caption to show.
        const std::string caption = FEngine.OpenDatabases(std::move(db), std::move(semDb));
        DBCaption->setText(Q(caption));
    } catch (...) {
        // The engine keeps nothing of a pair it could not attach; neither
        // does the caption.
        FEngine.CloseDatabases();
        DBCaption->setText(MainFormText::NotOpen);
        UpdateControls();
        throw;
    }
    UpdateControls();
}

// This is noexcept because the destructor calls it; the engine and the controls are brought back
// to the closed state.
void TMainForm::CloseDatabases() noexcept
{
    FEngine.CloseDatabases();
    UpdateControls();
}

void TMainForm::UpdateControls()
{
    const bool idle = Idle();
    const int mode = ChangeType->currentIndex();
    // The options group follows only whether a pair is open; during a run its controls are
    // disabled one by one as members of the main group.
    GroupBox3->setEnabled(FEngine.IsOpen());
    btnChange->setEnabled(FEngine.IsOpen() && idle);
    // The only-current-IDs option applies only to the system-object and spatial-object modes, and
    // only while idle.
    ChangeIDOnlyCurrentIDs->setEnabled(idle && (mode == cmSystemObjects || mode == cmSpatialObjects));
}

// ---- the log ----------------------------------------------------------------------------

void TMainForm::WriteLog(const std::string& entry)
{
    // Read anew at every entry.
    if (SaveLog->isChecked()) FLog.Write(entry);
}

// The engine can ask this before it gathers log entries, and WriteLog checks the same box again
// for each entry.
bool TMainForm::LogEnabled() { return SaveLog->isChecked(); }

// ---- busy and idle ----------------------------------------------------------------------

void TMainForm::StartProgress(const std::string& text, std::int32_t maximum)
{
    // busy_ tells EndRun whether a progress phase is still open.
    busy_ = true;
    FMainControls.SetEnabled(false);
    FProgressControls.SetEnabled(true);
    FProgressControls.SetVisible(true);
    // A maximum of 0 shows an empty bar: Qt would animate a 0..0 range as busy.
    progressMax_ = std::max<std::int32_t>(maximum, 0);
    // For example, a maximum of 0 or -5 gives progressMax_ 0 and a 0..1 range holding 0, which
    // shows an empty bar; a maximum of 40 gives 0..40.
    ProgressBar->setRange(0, std::max<std::int32_t>(progressMax_, 1));
    ProgressBar->setValue(0);
    // The spinner restarts at its first character for every phase.
    StatusPanels[0]->setText(QString(QChar(MainFormText::Spinner[0])));
    StatusPanels[1]->setText(Q(text));
    // Events are pumped so the window repaints during the run, which happens on this thread.
    gui::ProcessMessages();
}

void TMainForm::StepProgress(const std::string& text, std::int32_t delta)
{
    StatusPanels[1]->setText(Q(text));
    if (delta != 0) {
        // The sum is taken in long long so value plus delta cannot overflow int. It is then
        // clamped to 0..progressMax_: value 8, maximum 10 and delta 5 show 10. With progressMax_ 0
        // the bar stays at 0.
        const long long position = static_cast<long long>(ProgressBar->value()) + delta;
        ProgressBar->setValue(static_cast<int>(std::clamp<long long>(position, 0, progressMax_)));
    }
    // Only forward steps update the tooltip; a zero or negative delta changes just the status
    // text.
    if (delta > 0) ProgressBar->setToolTip(Q(text));
    TickSpinner(false);
    gui::ProcessMessages();
}

void TMainForm::TickSpinner(bool pump)
{
    // The next character is the one after the shown one, wrapping to the start. With four
    // characters, the fourth is followed by the first. An empty panel, or a character not in the
    // list, restarts at the first.
    const char* spinner = MainFormText::Spinner;
    const std::size_t count = std::strlen(spinner);
    const QString shown = StatusPanels[0]->text();
    std::size_t next = 0;
    if (shown.size() == 1)
        for (std::size_t i = 0; i < count; ++i)
            if (shown[0] == QChar(spinner[i])) next = (i + 1) % count;
    StatusPanels[0]->setText(QString(QChar(spinner[next])));
    if (pump) gui::ProcessMessages();
}

void TMainForm::EndProgress()
{
    // The progress controls are hidden and the status panels cleared before busy_ is reset, so
    // UpdateControls below sees the form as idle.
    FProgressControls.SetEnabled(false);
    FProgressControls.SetVisible(false);
    StatusPanels[0]->clear();
    StatusPanels[1]->clear();
    ProgressBar->setToolTip(QString());
    busy_ = false;
    // Between two phases of a run the idle controls stay disabled.
    if (!FEngine.Running()) FMainControls.SetEnabled(true);
    UpdateControls();
    gui::ProcessMessages();
}

// ---- questions, messages, dialogs ---------------------------------------------------------

bool TMainForm::AskBackup(const std::string& text) { return gui::AskYesNoWarning(text); }

void TMainForm::ShowMessage(const std::string& text, const std::string& caption)
{
    gui::ShowInformation(text, caption);
}

// The leading :: calls the free function of the same name, not this member.
bool TMainForm::SelectSystemObjects(IUdb& db, TVelmoSysObjectList& list) { return ::SelectSystemObjects(db, list); }

bool TMainForm::SelectLayers(IUdb& db, TVelmoSysObjectList& list) { return ::SelectLayersDialog(db, list); }

void TMainForm::ShowReport(const std::string& html)
{
    // The HTML is kept in shownReport_ as well as being passed on to the browser window.
    shownReport_ = html;
    // The report comes at the start of a run: it leaves the run's row
    // (progress, Cancel, Change) and the status bar in sight, across this
    // window's width.
    const auto globalTop = [](const QWidget* w) { return w->mapToGlobal(QPoint(0, 0)).y(); };
    // The kept area starts at the status bar and moves up to the highest visible control of the
    // run row.
    int top = globalTop(StatusBar);
    for (const QWidget* control : std::initializer_list<const QWidget*>{btnChange, ProgressBar, btnCancel})
        if (control->isVisible()) top = std::min(top, globalTop(control));
    const QRect frame = frameGeometry();
    // The rectangle spans the frame's width, from that top to the status bar's last pixel row, in
    // screen coordinates.
    const QRect keep(QPoint(frame.left(), top), QPoint(frame.right(), globalTop(StatusBar) + StatusBar->height() - 1));
    // The window lives on its own (or until this window goes).
    TBrowserRef browser;
    // A hidden window has no area to keep, so an empty QRect is passed.
    ShowHTMLReport(html, browser, this, isVisible() ? keep : QRect());
}
