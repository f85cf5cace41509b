// A log shown as a list without header: the local time in the first column, the text in the second, optionally
// a status image. Used by the Output pane, the wizard's second page and the selection progress dialog.
#pragma once

#include <QString>
#include <QTreeWidget>

namespace sb::cofferview {

// The local time now in the form YYYY-Mon-DD HH:MM:SS with English month names, whatever the locale.
QString logTimeNow();

class LogList : public QTreeWidget {
    Q_OBJECT
public:
    // withImages: each line carries image 0 (success) or 1 (failure).
    LogList(int timeColumnWidth, bool withImages, QWidget* parent = nullptr);

    // Appends a line stamped with the current time and scrolls to it.
    void addLine(const QString& text, int image = 0);
    // Appends a line with a given time (for a caller that stamped it itself).
    void addStampedLine(const QString& time, const QString& text, int image = 0);

    int lineCount() const { return topLevelItemCount(); }
    QString timeAt(int row) const;
    QString textAt(int row) const;

    // Writes one line per row: time, separator, text, CR LF; the file's content is replaced. False when the file
    // cannot be written.
    bool saveTo(const QString& path, const QString& separator) const;

private:
    bool m_withImages;
};

} // namespace sb::cofferview
