// A log shown as a list without header: the local time in the first column, the text in the second, optionally
// an image per line. Used by the browser's Output pane, its restore wizard and selection progress dialog, and by
// the backup wizard's in-progress page.
#pragma once

#include <QIcon>
#include <QString>
#include <QTreeWidget>

#include <functional>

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

class LogList : public QTreeWidget {
    Q_OBJECT
public:
    // The time column is timeColumnWidth pixels wide, or wider when the font needs more for the whole time.
    explicit LogList(int timeColumnWidth, LogImages images = {}, QWidget* parent = nullptr);

    // Appends a line stamped with the current time and scrolls to it. Every line is kept as shownLine(text), so
    // the list and the files saved from it hold each line on one line.
    void addLine(const QString& text, int image = 0);
    // Appends a line with a given time (for a caller that stamped it itself). The image number is kept in the
    // line's first column (Qt::UserRole).
    void addStampedLine(const QString& time, const QString& text, int image = 0);

    int lineCount() const { return topLevelItemCount(); }
    QString timeAt(int row) const;
    QString textAt(int row) const;

    // Writes one line per row: time, separator, text, CR LF; the file's content is replaced. False when the file
    // cannot be written.
    bool saveTo(const QString& path, const QString& separator) const;

private:
    std::function<QIcon(int image)> m_images;
};

} // namespace sb::desktop
