// A log shown as a list without header: the local time in the first column, the text in the second, optionally
// an image per line. Used by the browser's Output pane, its restore wizard and selection progress dialog, and by
// the backup wizard's in-progress page.
//
// A restore of a million files logs a million lines: the lines are kept in a model of their own, and the view
// learns of new lines in batches, once the window's thread has handled what was queued for it, so that adding a
// line costs the same however long the log is and the window stays responsive while lines pour in.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sb::desktop {

// The local time now in the form YYYY-Mon-DD HH:MM:SS with English month names, whatever the locale.
QString logTimeNow();

// A text that may come from outside the program (an archive's names, a file name) as one line that is shown,
// never obeyed: control characters (line breaks, escape sequences, NUL) and the Unicode direction controls
// become \xHH, as stowbox-cli prints them (see oneLine).
QString shownLine(const QString& text);

// The images of a log's lines: icon(image) for each line's image number, and the room the image takes beside the
// time. No icon function: the lines carry no image.
struct LogImages {
    std::function<QIcon(int image)> icon;
    int room = 22;
};

// Lines a worker thread logs, on their way to a window's LogList: the worker adds them under a lock and the window's
// thread takes all that have come at once. A worker queues a call for the window (one that ends in
// LogList::takeFrom) only when add() asks for one: once at the start of a spell of lines, as the window then goes on
// taking by itself while lines keep coming. Waking the window's thread once a line was about half of what a window
// added to a restore of many small files.
class LogFeed {
public:
    struct Line {
        int image = 0;
        QString text;
    };
    // Adds a line; true when no take is due, and the caller then queues a call that takes it on the window's thread.
    bool add(int image, QString text);
    // On the window's thread: every line added since the last take; the next line added asks for a call again.
    std::vector<Line> take();
    // On the window's thread: as take(), but when it finds lines, the caller promises to take again a little later
    // by itself, so lines added meanwhile ask for no call. Finding none, it hands the turn back to add().
    std::vector<Line> takeAndReturn();
    // True while a take is queued or promised, so add() asks for no call.
    bool takeDue() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    bool m_takeDue = false;
};

// The lines of a log. Lines added are part of the log at once (lineCount, textAt); the rows a view sees grow when
// showPending() tells it of them, all in one insertion.
class LogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LogModel(std::function<QIcon(int image)> images, QObject* parent = nullptr);

    void append(const QString& time, QString text, int image);
    // Tells the views of the lines added since the last call; false when there were none.
    bool showPending();

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    const QString& timeAt(int row) const { return m_lines[static_cast<std::size_t>(row)].time; }
    const QString& textAt(int row) const { return m_lines[static_cast<std::size_t>(row)].text; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Line {
        QString time; // shared with the lines before it of the same second
        QString text;
        int image = 0;
    };
    std::vector<Line> m_lines;
    int m_shown = 0; // the rows the views know of
    std::function<QIcon(int image)> m_images;
    mutable QHash<int, QIcon> m_icons;
};

// A table without headers or grid rather than a tree: a tree view lays every row out again whenever rows are added,
// so showing a log cost the square of its length; a table's rows all have the height of the first one and cost
// nothing each when more are added.
class LogList : public QTableView {
    Q_OBJECT
public:
    // The time column is timeColumnWidth pixels wide, or wider when the font needs more for the whole time.
    explicit LogList(int timeColumnWidth, LogImages images = {}, QWidget* parent = nullptr);

    // Appends a line stamped with the current time; the list scrolls to the last line once it shows the lines
    // added. Every line is kept as shownLine(text), so the list and the files saved from it hold each line on one
    // line.
    void addLine(const QString& text, int image = 0);
    // Appends a line with a given time (for a caller that stamped it itself). The image number is kept with the
    // line (Qt::UserRole of its first column).
    void addStampedLine(const QString& time, const QString& text, int image = 0);
    // Appends lines a worker logged, all stamped with the current time.
    void addLines(const std::vector<LogFeed::Line>& lines);
    // The call a worker queues when LogFeed::add asks for one: appends the feed's lines, and while it finds any takes
    // again every kShowEveryMs by itself (lines show no more often than that anyway).
    void takeFrom(const std::shared_ptr<LogFeed>& feed);

    int lineCount() const { return m_model->lineCount(); }
    QString timeAt(int row) const;
    QString textAt(int row) const;
    // The rows the view shows now. Lines show once the calls queued before them have run, and a busy log shows
    // new lines at most every kShowEveryMs, so that lines pouring in cost a few insertions and repaints a
    // second rather than one per batch the window's thread takes.
    int shownCount() const { return m_model->rowCount(); }
    static constexpr int kShowEveryMs = 50;

    // Writes one line per row: time, separator, text, CR LF; the file's content is replaced. False when the file
    // cannot be written.
    bool saveTo(const QString& path, const QString& separator) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showPending();
    // Gives every row the height the first one needs (its font, its image); none before there is a row.
    void fitRowHeight();

    LogModel* m_model;
    bool m_rowHeightFitted = false;
    bool m_showQueued = false;
    QElapsedTimer m_sinceShown;
    QString m_lastTime;
};

} // namespace sb::desktop
