// The log list (see log_list.h).
#include "desktop/log_list.h"

#include "common/text.h"
#include "common/time_text.h"

#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace sb::desktop {

QString logTimeNow() {
    return QString::fromStdString(localTimeText(nowSeconds()));
}

namespace {

// What oneLine writes as \xHH, as UTF-16 code units. A surrogate counts too: the way through UTF-8 replaces one
// without its pair, and a line seldom holds any.
bool mayNeedEscape(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
           (u >= 0xD800 && u <= 0xDFFF);
}

} // namespace

QString shownLine(const QString& text) {
    // Nearly every line has nothing to escape and is kept as it is, without converting it twice: a restore shows a
    // line per file.
    if (std::none_of(text.cbegin(), text.cend(), mayNeedEscape))
        return text;
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(oneLine(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

bool LogFeed::add(int image, QString text) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(Line{image, std::move(text)});
    return !std::exchange(m_takeDue, true);
}

std::vector<LogFeed::Line> LogFeed::take() {
    std::lock_guard lock(m_mutex);
    m_takeDue = false;
    return std::exchange(m_lines, {});
}

std::vector<LogFeed::Line> LogFeed::takeAndReturn() {
    std::lock_guard lock(m_mutex);
    m_takeDue = !m_lines.empty();
    return std::exchange(m_lines, {});
}

bool LogFeed::takeDue() const {
    std::lock_guard lock(m_mutex);
    return m_takeDue;
}

LogModel::LogModel(std::function<QIcon(int image)> images, QObject* parent)
    : QAbstractTableModel(parent)
    , m_images(std::move(images)) {}

void LogModel::append(const QString& time, QString text, int image) {
    m_lines.push_back(Line{time, std::move(text), image});
}

bool LogModel::showPending() {
    const int lines = lineCount();
    if (lines == m_shown)
        return false;
    beginInsertRows({}, m_shown, lines - 1);
    m_shown = lines;
    endInsertRows();
    return true;
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown)
        return {};
    const Line& line = m_lines[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? line.time : line.text;
    case Qt::DecorationRole:
        if (index.column() != 0 || !m_images)
            return {};
        if (!m_icons.contains(line.image))
            m_icons.insert(line.image, m_images(line.image));
        return m_icons.value(line.image);
    case Qt::UserRole:
        return index.column() == 0 ? QVariant(line.image) : QVariant();
    default:
        return {};
    }
}

LogList::LogList(int timeColumnWidth, LogImages images, QWidget* parent)
    : QTableView(parent)
    , m_model(new LogModel(images.icon, this)) {
    setModel(m_model);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // The text column is 5000 pixels wide: scrolling a column at a time would jump past it.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The time must be readable whatever the font; the text column is wide, as long paths are the rule.
    const int timeWidth =
        fontMetrics().horizontalAdvance(QStringLiteral("8888-Mmm-88 88:88:88")) + 16 + (images.icon ? images.room : 0);
    setColumnWidth(0, std::max(timeColumnWidth, timeWidth));
    setColumnWidth(1, 5000);
    horizontalHeader()->setStretchLastSection(false);
    connect(this, &QAbstractItemView::iconSizeChanged, this, [this] {
        m_rowHeightFitted = false;
        fitRowHeight();
    });
}

void LogList::addLine(const QString& text, int image) {
    addStampedLine(logTimeNow(), text, image);
}

void LogList::addStampedLine(const QString& time, const QString& text, int image) {
    // Lines of one second share their time's text.
    if (time != m_lastTime)
        m_lastTime = time;
    m_model->append(m_lastTime, shownLine(text), image);
    // The view hears of the lines once the calls queued before this one have run: a burst of lines is one
    // insertion and one scroll, not one per line. Right after lines were shown, the next ones wait for the rest
    // of kShowEveryMs.
    if (!m_showQueued) {
        m_showQueued = true;
        const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kShowEveryMs;
        if (since >= kShowEveryMs)
            QMetaObject::invokeMethod(this, &LogList::showPending, Qt::QueuedConnection);
        else
            QTimer::singleShot(static_cast<int>(kShowEveryMs - since), this, &LogList::showPending);
    }
}

void LogList::addLines(const std::vector<LogFeed::Line>& lines) {
    const QString time = logTimeNow();
    for (const LogFeed::Line& line : lines)
        addStampedLine(time, line.text, line.image);
}

void LogList::takeFrom(const std::shared_ptr<LogFeed>& feed) {
    const std::vector<LogFeed::Line> lines = feed->takeAndReturn();
    if (lines.empty())
        return;
    addLines(lines);
    QTimer::singleShot(kShowEveryMs, this, [this, feed] { takeFrom(feed); });
}

void LogList::showPending() {
    m_showQueued = false;
    m_sinceShown.start();
    if (m_model->showPending()) {
        fitRowHeight();
        scrollToBottom();
    }
}

void LogList::fitRowHeight() {
    if (m_rowHeightFitted || m_model->rowCount() == 0)
        return;
    m_rowHeightFitted = true;
    verticalHeader()->setDefaultSectionSize(sizeHintForRow(0));
}

void LogList::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rowHeightFitted = false;
        fitRowHeight();
    }
}

QString LogList::timeAt(int row) const {
    return row >= 0 && row < lineCount() ? m_model->timeAt(row) : QString();
}

QString LogList::textAt(int row) const {
    return row >= 0 && row < lineCount() ? m_model->textAt(row) : QString();
}

bool LogList::saveTo(const QString& path, const QString& separator) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Written in blocks: a log of a million lines is saved in a moment, and a failing write still says so.
    QByteArray block;
    for (int row = 0; row < lineCount(); ++row) {
        block += (m_model->timeAt(row) + separator + m_model->textAt(row)).toUtf8() + "\r\n";
        if (block.size() >= (1 << 16) || row + 1 == lineCount()) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return file.flush();
}

} // namespace sb::desktop
