// The scheduler sheet, its two pages and the day dialog.
#include "stowbox/scheduler/scheduler_sheet.h"

#include "backup/custom_items.h"
#include "common/util.h"
#include "desktop/queued_host.h"
#include "scheduler_service/run_state.h"
#include "stowbox/dialogs/dialog_support.h"
#include "stowbox/dialogs/profile_dialogs.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sb::gui {

namespace {

// Each numeric field on the sheet comes from here, so every spin box shares the same minimum
// width; the range given is the only clamp applied while typing.
QSpinBox* integerEdit(QWidget* parent, int minimum, int maximum) {
    auto* edit = new QSpinBox(parent);
    edit->setRange(minimum, maximum);
    edit->setMinimumWidth(70);
    return edit;
}

// A page's own connection; a line it cannot read is dropped quietly, as background failures outside a log are.
std::unique_ptr<x::client_thread> pageConnection() {
    // Every page gets its own client on its own I/O thread, so the time page and the items page
    // never share a send queue or callbacks.
    auto connection = std::make_unique<x::client_thread>();
    // The error callback swallows every report; failures show up only through the connect
    // callback's false and through send_now returning false.
    connection->get().set_error_callback([](const std::string&, const std::string&) {});
    return connection;
}

// Sends line by line until one does not leave: with no service the first fails and nothing is half-saved.
bool sendAll(x::client& client, const std::vector<std::string>& lines) {
    // The lines go out in order and the loop stops at the first send_now that fails, returning
    // false so the caller can keep the sheet open. With three lines and a failure on the second,
    // the third is never tried.
    for (const std::string& line : lines)
        if (!client.send_now(line))
            return false;
    return true;
}

} // namespace

// CDayDialog

CDayDialog::CDayDialog(QWidget* parent)
    : QDialog(parent)
    , m_day(integerEdit(this, 0, 99)) {
    // The spin box allows 0 to 99 rather than 1 to 31, so a day like 45 is not clamped silently
    // while typing but reaches accept() and is refused there with a message.
    setWindowTitle(QString::fromUtf8(scheduler_text::kDayDialogTitle));
    // Starts at day 1, the first valid value, so pressing OK straight away adds day 1.
    m_day->setValue(1);
    auto* buttons = okCancelButtons(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Day"), this));
    row->addWidget(m_day, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

void CDayDialog::accept() {
    // interpretText commits whatever is still being typed in the spin box, so the check below sees
    // the typed number and not the last committed one.
    m_day->interpretText();
    // Only days 1 to 31 pass; on failure the dialog stays open for another try instead of closing.
    if (m_day->value() < 1 || m_day->value() > 31) {
        showError(this, QString::fromUtf8(scheduler_text::kInvalidDay));
        return;
    }
    QDialog::accept();
}

// CSchedulerPage_Time

CSchedulerPage_Time::CSchedulerPage_Time(QWidget* parent)
    : QWidget(parent)
    , m_enable(new QCheckBox(QStringLiteral("Enable scheduler"), this))
    , m_start(new QLineEdit(this))
    , m_fromNow(new QPushButton(QStringLiteral("From now"), this))
    , m_hours(integerEdit(this, 0, 9999))
    , m_days(integerEdit(this, 0, 9999))
    , m_monthDays(new QListWidget(this))
    , m_addDay(new QPushButton(QStringLiteral("&Add"), this))
    , m_reset(new QPushButton(QStringLiteral("&Reset All"), this))
    , m_outputLabel(new QLabel(QString::fromUtf8(scheduler_text::kOutputFolderLabel), this))
    , m_output(new QLineEdit(this))
    , m_chooseFolder(new QPushButton(QStringLiteral("?"), this))
    , m_incremental(new QCheckBox(QStringLiteral("Incremental backup"), this))
    , m_copyTo(new QLineEdit(this))
    , m_pruneRemote(new QCheckBox(QStringLiteral("Apply the keep rule to the copies too"), this))
    , m_notifySuccess(new QCheckBox(QStringLiteral("Notify successful runs too"), this))
    , m_lastRun(new QLabel(this)) {
    // The four radios are types 0 to 3 in this order, the same index used by m_typeGroups,
    // checkedType() and the settings' type field.
    const char* radioTexts[] = {"Hourly", "Daily", "Weekly", "Monthly"};
    for (int i = 0; i < 4; ++i) {
        m_radios[static_cast<std::size_t>(i)] = new QRadioButton(QString::fromUtf8(radioTexts[i]), this);
        // Connected on clicked, which fires only on user action; when applySettings checks a radio
        // in code, nothing fires, so it calls followEnable itself at the end.
        connect(m_radios[static_cast<std::size_t>(i)], &QRadioButton::clicked, this,
                &CSchedulerPage_Time::applyRadioRule);
    }
    // Hourly is checked by default, so checkedType() returns 0 until the service's settings or the
    // user choose another type.
    m_radios[0]->setChecked(true);
    for (int i = 0; i < 7; ++i)
        m_weekdays[static_cast<std::size_t>(i)] = new QCheckBox(QString::fromUtf8(scheduler_text::kWeekdays[i]), this);
    auto* everyHours = new QLabel(QStringLiteral("Every"), this);
    auto* hoursUnit = new QLabel(QStringLiteral("hours"), this);
    auto* everyDays = new QLabel(QStringLiteral("Every"), this);
    auto* daysUnit = new QLabel(QStringLiteral("days"), this);
    auto* selAll = new QPushButton(QStringLiteral("Sel all"), this);
    auto* unselAll = new QPushButton(QStringLiteral("Unsel all"), this);
    auto* daysSelected = new QLabel(QStringLiteral("Days selected"), this);
    auto* delDay = new QPushButton(QStringLiteral("&Del"), this);
    auto* clearDays = new QPushButton(QStringLiteral("&Clear"), this);
    // The width is tied to the button's height, which keeps the "?" button about square whatever
    // the style's font size.
    m_chooseFolder->setFixedWidth(m_chooseFolder->sizeHint().height() + 4);
    m_monthDays->setMaximumHeight(90);

    // Scheduler type group: one row per radio button with the controls it enables.
    auto* typeBox = new QGroupBox(QStringLiteral("Scheduler type"), this);
    auto* typeGrid = new QGridLayout(typeBox);
    auto* hourRow = new QHBoxLayout;
    hourRow->addWidget(everyHours);
    hourRow->addWidget(m_hours);
    hourRow->addWidget(hoursUnit);
    hourRow->addStretch();
    typeGrid->addWidget(m_radios[0], 0, 0);
    typeGrid->addLayout(hourRow, 0, 1);
    auto* dayRow = new QHBoxLayout;
    dayRow->addWidget(everyDays);
    dayRow->addWidget(m_days);
    dayRow->addWidget(daysUnit);
    dayRow->addStretch();
    typeGrid->addWidget(m_radios[1], 1, 0);
    typeGrid->addLayout(dayRow, 1, 1);
    auto* weekRow = new QGridLayout;
    for (int i = 0; i < 7; ++i)
        weekRow->addWidget(m_weekdays[static_cast<std::size_t>(i)], 0, i);
    auto* weekButtons = new QHBoxLayout;
    weekButtons->addWidget(selAll);
    weekButtons->addWidget(unselAll);
    weekButtons->addStretch();
    weekRow->addLayout(weekButtons, 1, 0, 1, 7);
    typeGrid->addWidget(m_radios[2], 2, 0, Qt::AlignTop);
    typeGrid->addLayout(weekRow, 2, 1);
    auto* monthRow = new QGridLayout;
    monthRow->addWidget(daysSelected, 0, 0, 1, 2);
    monthRow->addWidget(m_monthDays, 1, 0, 3, 1);
    monthRow->addWidget(m_addDay, 1, 1);
    monthRow->addWidget(delDay, 2, 1);
    monthRow->addWidget(clearDays, 3, 1);
    monthRow->setColumnStretch(0, 1);
    typeGrid->addWidget(m_radios[3], 3, 0, Qt::AlignTop);
    typeGrid->addLayout(monthRow, 3, 1);
    typeGrid->setColumnStretch(1, 1);

    auto* startBox = new QGroupBox(QStringLiteral("Start time"), this);
    auto* startRow = new QHBoxLayout(startBox);
    startRow->addWidget(m_start, 1);
    startRow->addWidget(m_fromNow);

    auto* outputBox = new QGroupBox(QStringLiteral("Output"), this);
    auto* outputLayout = new QGridLayout(outputBox);
    outputLayout->addWidget(m_outputLabel, 0, 0, 1, 2);
    outputLayout->addWidget(m_output, 1, 0);
    outputLayout->addWidget(m_chooseFolder, 1, 1);
    outputLayout->addWidget(m_incremental, 2, 0, 1, 2);

    // After each run: the keep rule, the off-site copy, the success notice, and how the last run went.
    auto* afterBox = new QGroupBox(QStringLiteral("After each run"), this);
    auto* afterLayout = new QGridLayout(afterBox);
    // Row 0 holds the note across all eight columns; row 1 then pairs each of the four keep labels
    // with its spin box, at columns 2i and 2i+1, so keep value 2 sits in column 5.
    afterLayout->addWidget(new QLabel(QString::fromUtf8(scheduler_text::kKeepNote), this), 0, 0, 1, 8);
    for (int i = 0; i < 4; ++i) {
        // Each keep count ranges from 0 up to x::max_keep; values() and applySettings read and
        // write them in the order last, daily, weekly, monthly.
        m_keep[static_cast<std::size_t>(i)] = integerEdit(this, 0, x::max_keep);
        afterLayout->addWidget(new QLabel(QString::fromUtf8(scheduler_text::kKeepLabels[i]), this), 1, 2 * i);
        afterLayout->addWidget(m_keep[static_cast<std::size_t>(i)], 1, 2 * i + 1);
    }
    afterLayout->addWidget(new QLabel(QString::fromUtf8(scheduler_text::kCopyToLabel), this), 2, 0, 1, 8);
    m_copyTo->setPlaceholderText(QStringLiteral("offsite:stowbox"));
    afterLayout->addWidget(m_copyTo, 3, 0, 1, 8);
    afterLayout->addWidget(m_pruneRemote, 4, 0, 1, 8);
    afterLayout->addWidget(m_notifySuccess, 5, 0, 1, 8);
    m_lastRun->setWordWrap(true);
    // The last-run text can be selected with the mouse, so an archive path or error shown there
    // can be copied.
    m_lastRun->setTextInteractionFlags(Qt::TextSelectableByMouse);
    afterLayout->addWidget(m_lastRun, 6, 0, 1, 8);

    auto* note = new QLabel(QString::fromUtf8(scheduler_text::kEnableNote), this);
    note->setWordWrap(true);
    auto* top = new QHBoxLayout;
    top->addWidget(m_enable);
    top->addStretch();
    top->addWidget(m_reset);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(note);
    layout->addWidget(startBox);
    layout->addWidget(typeBox);
    layout->addWidget(outputBox);
    layout->addWidget(afterBox);
    layout->addStretch();

    // Each group lists the controls that belong to one radio; applyRadioRule enables only the
    // checked radio's group and disables the other three.
    m_typeGroups[0] = {everyHours, m_hours, hoursUnit};
    m_typeGroups[1] = {everyDays, m_days, daysUnit};
    // The weekly group is the seven weekday boxes plus the two select buttons, nine widgets in
    // all.
    m_typeGroups[2] = {m_weekdays.begin(), m_weekdays.end()};
    m_typeGroups[2].insert(m_typeGroups[2].end(), {selAll, unselAll});
    m_typeGroups[3] = {daysSelected, m_monthDays, m_addDay, delDay, clearDays};
    // These controls follow the Enable box alone, whatever type is checked; the radios themselves
    // are handled separately in followEnable.
    m_followEnable = {m_start,       m_fromNow, m_outputLabel, m_output,       m_chooseFolder,
                      m_incremental, m_copyTo,  m_pruneRemote, m_notifySuccess};
    m_followEnable.insert(m_followEnable.end(), m_keep.begin(), m_keep.end());

    // Until the service's settings arrive (or the user enables the scheduler) there is nothing to edit.
    followEnable();

    // clicked rather than toggled: setting the box from loaded settings does not fire this, and
    // applySettings calls followEnable itself.
    connect(m_enable, &QCheckBox::clicked, this, &CSchedulerPage_Time::followEnable);
    connect(m_fromNow, &QPushButton::clicked, this, [this] {
        // The current time goes in as hour:minute without zero padding, the same form
        // applySettings writes; 9:05 shows as "9:5".
        const QTime now = QTime::currentTime();
        m_start->setText(QStringLiteral("%1:%2").arg(now.hour()).arg(now.minute()));
    });
    connect(selAll, &QPushButton::clicked, this, [this] {
        for (QCheckBox* box : m_weekdays)
            box->setChecked(true);
    });
    connect(unselAll, &QPushButton::clicked, this, [this] {
        for (QCheckBox* box : m_weekdays)
            box->setChecked(false);
    });
    // The dialog runs modally; a cancelled dialog adds nothing, and addDay refuses a day already
    // in the list.
    connect(m_addDay, &QPushButton::clicked, this, [this] {
        CDayDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted)
            addDay(dialog.day());
    });
    // A day is removed only when the current item is also selected, so a current but unselected
    // row stays; deleting a QListWidgetItem takes it out of its list.
    connect(delDay, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = m_monthDays->currentItem();
        if (item && item->isSelected())
            delete item;
    });
    // Clears the month-day list at once, without asking, unlike Reset All.
    connect(clearDays, &QPushButton::clicked, m_monthDays, &QListWidget::clear);
    connect(m_reset, &QPushButton::clicked, this, &CSchedulerPage_Time::resetAll);
    connect(m_chooseFolder, &QPushButton::clicked, this, &CSchedulerPage_Time::chooseFolder);
    // toggled rather than clicked, so the label also follows when applySettings sets the box from
    // loaded settings, switching between the folder label and the archive path label.
    connect(m_incremental, &QCheckBox::toggled, this, [this](bool on) {
        m_outputLabel->setText(
            QString::fromUtf8(on ? scheduler_text::kArchivePathLabel : scheduler_text::kOutputFolderLabel));
    });
}

CSchedulerPage_Time::~CSchedulerPage_Time() {
    // The I/O thread ends before the page's widgets go, so none of its queued calls can reach them half-gone.
    m_connection.reset();
}

// Called on every show of the sheet; once a connection exists it returns at once, so the service
// is connected and asked for settings only once per page.
void CSchedulerPage_Time::initialise() {
    if (m_connection)
        return;
    m_connection = pageConnection();
    // Both callbacks run on the I/O thread: they only queue work for the window thread.
    m_connection->get().connect([this](bool connected) {
        // On success the settings are asked for straight away, still on the I/O thread; on failure
        // only an error is posted and the page keeps its disabled defaults.
        if (connected) {
            requestSettings();
            return;
        }
        desktop::postTo(this, [](CSchedulerPage_Time* page) {
            showError(page, QString::fromUtf8(scheduler_text::kTimeNoService));
        });
    });
}

// Needs m_connection to exist; it is called from the connect callback and again after Reset All so
// the page shows what the service now holds.
void CSchedulerPage_Time::requestSettings() {
    m_connection->get().request_settings([this] {
        // The record is the client's transfer area: the window thread gets its own copy of it.
        const x::scheduler_settings copy = x::settings();
        desktop::postTo(this, [copy](CSchedulerPage_Time* page) { page->applySettings(copy); });
    });
}

void CSchedulerPage_Time::applySettings(const x::scheduler_settings& s) {
    m_enable->setChecked(s.enable);
    // A type outside 0 to 3 leaves whichever radio was checked before.
    if (s.type >= 0 && s.type < 4)
        m_radios[static_cast<std::size_t>(s.type)]->setChecked(true);
    m_start->setText(QStringLiteral("%1:%2").arg(s.start_hour).arg(s.start_minute));
    m_hours->setValue(s.hours);
    m_days->setValue(s.days);
    for (std::size_t i = 0; i < 7; ++i)
        m_weekdays[i]->setChecked(s.week_days[i] != 0);
    m_monthDays->clear();
    // month_days is indexed by day minus one, so a set entry at index 0 becomes the item "Day 1"
    // with 1 stored as its data, the value addDay and values() compare and read.
    for (int d = 1; d <= 31; ++d) {
        if (s.month_days[static_cast<std::size_t>(d - 1)]) {
            auto* item = new QListWidgetItem(QStringLiteral("Day %1").arg(d), m_monthDays);
            item->setData(Qt::UserRole, d);
        }
    }
    // The raw bytes are kept as they arrived, so values() can send them back unchanged if the user
    // leaves the field alone.
    m_loadedOutput = s.output_folder;
    m_output->setText(qs(s.output_folder));
    m_incremental->setChecked(s.incremental);
    const std::array<std::int32_t, 4> keep = {s.after.keep_last, s.after.keep_daily, s.after.keep_weekly,
                                              s.after.keep_monthly};
    for (std::size_t i = 0; i < 4; ++i)
        m_keep[i]->setValue(keep[i]);
    m_copyTo->setText(qs(s.after.copy_to));
    m_pruneRemote->setChecked(s.after.prune_remote);
    m_notifySuccess->setChecked(s.after.notify_success);
    showLastRun();
    // Runs after every field is set, so the enabled state matches the loaded Enable box and type;
    // radios set here never fire applyRadioRule themselves.
    followEnable();
    emit settingsShown();
}

// With Enable off, every radio, every type group and every follow-enable control is disabled; with
// it on, the radio rule then decides which single type group is usable.
void CSchedulerPage_Time::followEnable() {
    const bool on = m_enable->isChecked();
    for (QRadioButton* radio : m_radios)
        radio->setEnabled(on);
    setWidgetsEnabled(m_followEnable, on);
    if (on) {
        applyRadioRule();
    } else {
        for (const auto& group : m_typeGroups)
            setWidgetsEnabled(group, false);
    }
}

void CSchedulerPage_Time::applyRadioRule() {
    // If no radio is checked, checked is -1 and all four groups end up disabled.
    const int checked = checkedType();
    for (int type = 0; type < 4; ++type)
        setWidgetsEnabled(m_typeGroups[static_cast<std::size_t>(type)], type == checked);
}

// Returns the index of the first checked radio, 0 to 3, or -1 when none is checked.
int CSchedulerPage_Time::checkedType() const {
    for (int type = 0; type < 4; ++type) {
        if (m_radios[static_cast<std::size_t>(type)]->isChecked())
            return type;
    }
    return -1;
}

// Days are compared by the stored number, not the text, so adding 5 twice is refused with
// kDayExists and returns false; a new day goes at the end, unsorted.
bool CSchedulerPage_Time::addDay(int day) {
    for (int i = 0; i < m_monthDays->count(); ++i) {
        if (m_monthDays->item(i)->data(Qt::UserRole).toInt() == day) {
            showError(this, QString::fromUtf8(scheduler_text::kDayExists));
            return false;
        }
    }
    auto* item = new QListWidgetItem(QStringLiteral("Day %1").arg(day), m_monthDays);
    item->setData(Qt::UserRole, day);
    return true;
}

void CSchedulerPage_Time::resetAll() {
    // Nothing happens unless the user answers Yes; even then, a page that never connected sends
    // nothing.
    if (showMessage(this, QMessageBox::Question, QStringLiteral("Warning"),
                    QString::fromUtf8(scheduler_text::kResetQuestion),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!m_connection)
        return;
    // The reset request's send result is not checked; the settings are asked for again right after
    // it on the same connection, so the page is refilled from the service.
    m_connection->get().send_now(x::make_request_line<x::cmd_request_reset>());
    requestSettings();
}

void CSchedulerPage_Time::chooseFolder() {
    QFileDialog dialog(this, QString::fromUtf8(scheduler_text::kFolderBrowserTitle));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // dialogFolder works out the start folder from whatever is in the output field.
    dialog.setDirectory(sb::gui::dialogFolder(m_output->text()));
    // Only the first chosen folder is used, written with the platform's separators; a cancelled
    // dialog leaves the field as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_output->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

x::time_page_values CSchedulerPage_Time::values() const {
    // Spin box text still being typed is committed first, so the returned values match what the
    // user sees.
    m_hours->interpretText();
    m_days->interpretText();
    x::time_page_values v;
    v.enable = m_enable->isChecked();
    v.type = checkedType();
    v.start_time = ss(m_start->text());
    v.hours = m_hours->value();
    v.days = m_days->value();
    for (std::size_t i = 0; i < 7; ++i)
        v.week_days[i] = m_weekdays[i]->isChecked() ? 1 : 0;
    // Each listed day sets its slot at index day minus one; a stored number outside 1 to 31 is
    // skipped rather than written out of range.
    for (int i = 0; i < m_monthDays->count(); ++i) {
        const int day = m_monthDays->item(i)->data(Qt::UserRole).toInt();
        if (day >= 1 && day <= 31)
            v.month_days[static_cast<std::size_t>(day - 1)] = 1;
    }
    // A folder name that is not UTF-8 cannot be shown as it is; as long as the user leaves it unchanged, the bytes
    // the service sent go back to it untouched.
    v.output_folder = m_output->text() == qs(m_loadedOutput) ? m_loadedOutput : ss(m_output->text());
    v.incremental = m_incremental->isChecked();
    for (QSpinBox* edit : m_keep)
        edit->interpretText();
    v.after.keep_last = m_keep[0]->value();
    v.after.keep_daily = m_keep[1]->value();
    v.after.keep_weekly = m_keep[2]->value();
    v.after.keep_monthly = m_keep[3]->value();
    // The copy target is trimmed before conversion, so a field holding only spaces is sent as
    // empty.
    v.after.copy_to = ss(m_copyTo->text().trimmed());
    v.after.prune_remote = m_pruneRemote->isChecked();
    v.after.notify_success = m_notifySuccess->isChecked();
    return v;
}

// Reads the run state fresh from disk each time it is called; a file that cannot be read counts as
// no state at all.
void CSchedulerPage_Time::showLastRun() {
    std::optional<RunState> state;
    try {
        state = loadRunState(runStatePath());
    } catch (const std::exception&) {
    }
    // No state, or a state with no start time, shows "Last run: never".
    if (!state || state->lastStart.empty()) {
        m_lastRun->setText(QStringLiteral("Last run: never"));
        return;
    }
    QString text = QStringLiteral("Last run: %1, %2").arg(qs(state->lastStart), qs(state->lastResult));
    // The size is parsed as a base-10 number by strtoull; text with no leading digits parses as 0.
    // The archive line is shown only when a size was recorded.
    if (!state->lastSize.empty())
        text += QStringLiteral("\nArchive: %1 (%2)")
                    .arg(qs(state->lastArchive), qs(humanSize(std::strtoull(state->lastSize.c_str(), nullptr, 10))));
    if (!state->lastCopy.empty())
        text += QStringLiteral("\nCopy: %1").arg(qs(state->lastCopy));
    m_lastRun->setText(text);
}

// values() is gathered again here, so the check always sees the current field contents; the first
// problem found comes back as text and nothing else is reported.
std::optional<QString> CSchedulerPage_Time::validate() const {
    if (const auto problem = x::validate_time_page(values()))
        return qs(*problem);
    return std::nullopt;
}

// Checked separately from validate, against the output folder together with the incremental flag,
// since that flag changes what the field holds.
std::optional<QString> CSchedulerPage_Time::outputProblem() const {
    const x::time_page_values v = values();
    if (const auto problem = x::output_problem(v.output_folder, v.incremental))
        return qs(*problem);
    return std::nullopt;
}

bool CSchedulerPage_Time::send() {
    // Builds the settings from the page, turns them into request lines and sends them in order;
    // false means the first failing line and all after it were not sent.
    return sendAll(m_connection->get(), x::time_page_lines(x::settings_from_time_page(values())));
}

// CSchedulerPage_Items

CSchedulerPage_Items::CSchedulerPage_Items(const ProfileCatalogue& catalogue, QWidget* parent)
    : QWidget(parent)
    , m_catalogue(catalogue)
    , m_model(new SchedulerItemModel(this))
    , m_list(new QTreeView(this))
    , m_add(new QPushButton(QStringLiteral("&Add"), this))
    , m_remove(new QPushButton(QStringLiteral("&Remove"), this))
    , m_clear(new QPushButton(QStringLiteral("&Clear"), this)) {
    m_list->setModel(m_model);
    // Column 0 is the item with its image and column 1 the app, in the order of the model's Column
    // enum.
    m_list->setColumnWidth(0, 300);
    m_list->setColumnWidth(1, 200);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setIconSize(QSize(16, 16));
    // Rows are picked whole and several at once, so Remove can take any set of rows in one click.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(m_add, &QPushButton::clicked, this, &CSchedulerPage_Items::chooseItems);
    // selectedRows gives one index per selected row; the model sorts them, drops duplicates and
    // removes them from the back.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        std::vector<std::size_t> rows;
        for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
            rows.push_back(static_cast<std::size_t>(index.row()));
        m_model->remove(std::move(rows));
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        // The list is emptied only after a Yes; the model resets in one step.
        if (showMessage(this, QMessageBox::Question, QStringLiteral("Question"),
                        QString::fromUtf8(scheduler_text::kClearQuestion),
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            m_model->clear();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
}

// The connection goes first, so no row or end-of-list post queued by its I/O thread can land on
// m_model while the page is destroyed.
CSchedulerPage_Items::~CSchedulerPage_Items() {
    m_connection.reset();
}

void CSchedulerPage_Items::initialise() {
    if (m_connection)
        return;
    // Loading is set before connecting, so an OK pressed before the first row arrives already
    // waits for the whole list.
    m_state = ListState::Loading;
    m_connection = pageConnection();
    x::client& client = m_connection->get();
    // Every raw line is compared with the end-of-list request line; only that one posts the switch
    // to Loaded and the itemsShown signal, which the sheet uses to finish a deferred OK.
    client.set_raw_line_callback([this](const std::string& line) {
        if (line == x::make_request_line<x::cmd_request_end_str>())
            desktop::postTo(this, [](CSchedulerPage_Items* page) {
                page->m_state = ListState::Loaded;
                emit page->itemsShown();
            });
    });
    client.connect([this](bool connected) {
        // A failed connection marks the list Unavailable on the window thread, warns only if the
        // page is on screen, and tells the sheet so a deferred OK can go on.
        if (!connected) {
            desktop::postTo(this, [](CSchedulerPage_Items* page) {
                page->m_state = ListState::Unavailable;
                if (page->isVisible())
                    page->tellUnavailable();
                emit page->itemsUnavailable();
            });
            return;
        }
        // Asked only once connected; each arriving command becomes one row.
        m_connection->get().request_items([this](std::shared_ptr<x::command> cmd) {
            // Rows arrive on the I/O thread; the list is touched on the window thread only.
            desktop::postTo(this,
                            [row = x::received_item(*cmd)](CSchedulerPage_Items* page) { page->m_model->append(row); });
        });
    });
}

// Covers a failure that happened while the page was hidden: the warning waits until the page is
// actually shown.
void CSchedulerPage_Items::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_state == ListState::Unavailable)
        tellUnavailable();
}

// The list is asked for when the sheet opens; a service out of reach is told once, when the page is looked at.
void CSchedulerPage_Items::tellUnavailable() {
    // The flag is set before the message shows, so the warning appears at most once for the page's
    // lifetime.
    if (m_unavailableTold)
        return;
    m_unavailableTold = true;
    showError(this, QString::fromUtf8(scheduler_text::kItemsNoService));
}

void CSchedulerPage_Items::addProfiles(const std::vector<int>& ids, bool customItems) {
    std::vector<x::list_item> items;
    for (int id : ids) {
        // Kept by name: the service runs the profile scripts at each run to learn what it holds that day.
        if (const Profile* profile = m_catalogue.find(id))
            items.push_back(x::profile_item(profile->name));
    }
    if (customItems) {
        CustomItems custom;
        try {
            custom.load();
        } catch (const std::exception&) {
            // What was read before the failure is offered.
        }
        x::append_custom_items(items, custom);
    }
    // addSendable adds whatever it accepts in one step and returns one problem text per refused
    // item; these are shown under kItemsNotAdded, one per line.
    QStringList refused;
    for (const std::string& problem : m_model->addSendable(items))
        refused << qs(problem);
    if (!refused.isEmpty())
        showError(this, QString::fromUtf8(scheduler_text::kItemsNotAdded) + QStringLiteral("\n\n") +
                            refused.join(QLatin1Char('\n')));
}

void CSchedulerPage_Items::chooseItems() {
    // Adds nothing unless the dialog is accepted with OK.
    CAddItemsDialog dialog(m_catalogue, this);
    if (dialog.exec() == QDialog::Accepted)
        addProfiles(dialog.chosenIds(), dialog.alsoCustomItems());
}

std::optional<QString> CSchedulerPage_Items::validate() const {
    // An empty list is refused first, with kNoItems; otherwise the list's own send_problem
    // decides.
    if (items().empty())
        return QString::fromUtf8(scheduler_text::kNoItems);
    if (const auto problem = items().send_problem())
        return qs(*problem);
    return std::nullopt;
}

bool CSchedulerPage_Items::send() {
    // replace_lines stands for the whole list, which is why the sheet sends it only after the list
    // has fully arrived.
    return sendAll(m_connection->get(), items().replace_lines());
}

// CSchedulerSheet

CSchedulerSheet::CSchedulerSheet(const ProfileCatalogue& catalogue, QWidget* parent)
    : QDialog(parent)
    , m_tabs(new QTabWidget(this))
    , m_time(new CSchedulerPage_Time(this))
    , m_items(new CSchedulerPage_Items(catalogue, this))
    , m_buttons(okCancelButtons(this)) {
    setWindowTitle(QString::fromUtf8(scheduler_text::kSheetTitle));
    m_tabs->addTab(m_time, QStringLiteral("Time"));
    m_tabs->addTab(m_items, QStringLiteral("Items"));
    // Both pages connect when the sheet is shown: OK needs to know whether the service's item list is empty even
    // when the Items tab is never chosen. Only a chosen Items tab sends its list back.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Set once and never cleared: after the Items tab has been shown even once, its list is
        // checked in full and sent back on OK.
        if (m_tabs->widget(index) == m_items)
            m_itemsOpened = true;
    });
    // Both the list arriving and its failure go to the same slot, so a deferred OK finishes either
    // way.
    connect(m_items, &CSchedulerPage_Items::itemsShown, this, &CSchedulerSheet::acceptWhenListKnown);
    connect(m_items, &CSchedulerPage_Items::itemsUnavailable, this, &CSchedulerSheet::acceptWhenListKnown);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_buttons);
    resize(600, 660);
}

// Both pages connect each time the sheet is shown; their initialise calls return at once after the
// first time.
void CSchedulerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_time->initialise();
    m_items->initialise();
}

// Acts only when OK was deferred while the list loaded: it clears the wait, re-enables OK and runs
// accept again, which now finds the list no longer Loading.
void CSchedulerSheet::acceptWhenListKnown() {
    if (!m_acceptPending)
        return;
    m_acceptPending = false;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    accept();
}

void CSchedulerSheet::reject() {
    // Clears a pending OK, so a list arriving after Cancel cannot accept a dialog the user already
    // closed.
    m_acceptPending = false;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    QDialog::reject();
}

void CSchedulerSheet::accept() {
    // Every page is checked before any sends, so a refusal never leaves the service half-updated.
    struct Check {
        QWidget* page;
        std::optional<QString> problem;
    };
    const auto refuse = [this](const Check& check) {
        if (!check.problem)
            return false;
        m_tabs->setCurrentWidget(check.page);
        showError(this, *check.problem);
        return true;
    };
    // The time page is checked only once it has been initialised; validate comes before
    // outputProblem, and the first problem switches to the time tab and stops.
    if (m_time->initialised()) {
        for (const Check& check : {Check{m_time, m_time->validate()}, Check{m_time, m_time->outputProblem()}})
            if (refuse(check))
                return;
    }
    // Until the whole list has arrived, neither its check nor its sending can be done: OK waits for it without
    // holding up the window (a part of the list sent back would cut the service's list short).
    if (m_items->listState() == CSchedulerPage_Items::ListState::Loading) {
        // OK is disabled while waiting, so it cannot be pressed again; acceptWhenListKnown or
        // reject re-enables it.
        m_acceptPending = true;
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    // A list the user has not looked at is not sent back, so only its emptiness matters, and only once the service
    // sent it: without a service nothing can be saved anyway, and the sending below says so.
    std::optional<QString> itemsProblem;
    // An opened Items tab gets the full check; an unopened one is refused only when the loaded
    // list is empty, and an unavailable list passes here.
    if (m_itemsOpened)
        itemsProblem = m_items->validate();
    else if (m_items->listState() == CSchedulerPage_Items::ListState::Loaded && m_items->items().empty())
        itemsProblem = QString::fromUtf8(scheduler_text::kNoItems);
    if (refuse({m_items, itemsProblem}))
        return;
    // Closing as if saved when the service never got the settings would lose them without a word.
    const bool sendItems = m_itemsOpened && m_items->initialised();
    // Short-circuit order: the time page sends first, and if that fails the items are not sent at
    // all; a page that never connected is skipped rather than counted as a failure.
    const bool sent = (!m_time->initialised() || m_time->send()) && (!sendItems || m_items->send());
    // A failed send keeps the sheet open with kNotSaved, so the user can try again or cancel.
    if (!sent) {
        showError(this, QString::fromUtf8(scheduler_text::kNotSaved));
        return;
    }
    QDialog::accept();
}

} // namespace sb::gui
