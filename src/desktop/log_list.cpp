// The log list (see log_list.h).
#include "desktop/log_list.h"

#include "common/text.h"
#include "common/time_text.h"

#include <QFile>
#include <QHeaderView>

#include <algorithm>

namespace sb::desktop {

QString logTimeNow() {
    return QString::fromStdString(localTimeText(nowSeconds()));
}

QString shownLine(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(oneLine(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

LogList::LogList(int timeColumnWidth, LogImages images, QWidget* parent)
    : QTreeWidget(parent)
    , m_images(std::move(images.icon)) {
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The time must be readable whatever the font; the text column is wide, as long paths are the rule.
    const int timeWidth =
        fontMetrics().horizontalAdvance(QStringLiteral("8888-Mmm-88 88:88:88")) + 16 + (m_images ? images.room : 0);
    setColumnWidth(0, std::max(timeColumnWidth, timeWidth));
    setColumnWidth(1, 5000);
    header()->setStretchLastSection(false);
}

void LogList::addLine(const QString& text, int image) {
    addStampedLine(logTimeNow(), text, image);
}

void LogList::addStampedLine(const QString& time, const QString& text, int image) {
    auto* item = new QTreeWidgetItem({time, shownLine(text)});
    if (m_images)
        item->setIcon(0, m_images(image));
    item->setData(0, Qt::UserRole, image);
    addTopLevelItem(item);
    scrollToItem(item);
}

QString LogList::timeAt(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(0) : QString();
}

QString LogList::textAt(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(1) : QString();
}

bool LogList::saveTo(const QString& path, const QString& separator) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int row = 0; row < lineCount(); ++row) {
        const QByteArray line = (timeAt(row) + separator + textAt(row)).toUtf8() + "\r\n";
        if (file.write(line) != line.size() || !file.flush())
            return false;
    }
    return true;
}

} // namespace sb::desktop
