// A profile card of the main page (see profile_card.h).
#include "stowbox/profile_card.h"

#include "common/util.h"
#include "desktop/themed_icon.h"
#include "profiles/shipped_data.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The icon is a 48-pixel square, and every card is fixed at 80 pixels high.
constexpr int kIconSize = 48;
constexpr int kCardHeight = 80;
constexpr int kCountBoxWidth = 120;

QLabel* plainLabel(const QString& text, QWidget* parent) {
    // Plain text, so a profile name or count is never read as rich text markup.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A one-line label that ends a text too long for its width with "…"; the tool tip holds the whole text.
class ElidedLabel : public QLabel {
public:
    // m_full keeps the whole text. The label itself may show a shortened form of it.
    ElidedLabel(const QString& text, QWidget* parent)
        : QLabel(parent)
        , m_full(text) {
        setTextFormat(Qt::PlainText);
        setToolTip(text);
        // As wide as the card allows, never wider: a long text must not widen every card.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel::setText(text);
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The text is elided from m_full each time, never from the shown text. A wider label
        // therefore gets back text that an earlier, narrower size cut off.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width()));
    }

private:
    QString m_full;
};

// missing is only ever set to true here, so the caller's flag must start false.
QPixmap profileIcon(const QString& iconFile, bool& missing) {
    if (QFileInfo(iconFile).isFile()) {
        const QIcon icon(iconFile);
        const QPixmap pixmap = icon.pixmap(kIconSize, kIconSize);
        // A file that exists but loads to a null pixmap, such as one in an unreadable format, also
        // counts as missing.
        if (!pixmap.isNull())
            return pixmap;
    }
    missing = true;
    return sb::desktop::fallbackIcon(QStringLiteral("image-missing")).pixmap(kIconSize, kIconSize);
}

} // namespace

CCountBox::CCountBox(const QString& caption, QWidget* parent)
    : QFrame(parent)
    , m_captionText(caption) {
    setFixedWidth(kCountBoxWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    // The caption stays empty until the first count arrives. Until then the box shows only the
    // waiting text.
    m_caption = plainLabel(QString(), this);
    m_caption->setStyleSheet(QStringLiteral("color: gray;"));
    m_value = plainLabel(QString::fromLatin1(CProfileCard::kWaiting), this);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The whole box is italic, caption and count alike.
    QFont italic = font();
    italic.setItalic(true);
    setFont(italic);
    layout->addWidget(m_caption);
    layout->addWidget(m_value, 1);
}

void CCountBox::setCount(std::uint64_t count) {
    // The caption is shown from the first count on.
    m_caption->setText(m_captionText);
    m_value->setText(QString::fromStdString(sb::group_digits(count)));
}

QString CCountBox::text() const {
    // Before any count this gives the waiting text alone. Afterwards it gives the caption, a space
    // and the formatted count.
    return m_caption->text().isEmpty() ? m_value->text() : m_caption->text() + ' ' + m_value->text();
}

CProfileCard::CProfileCard(int id, const sb::Profile& profile, const QString& iconFile, bool isNew, QWidget* parent)
    : QFrame(parent)
    , m_id(id) {
    // The #pane_<id> selector styles only this frame. Without it, the child labels would take on
    // the white background and the border too.
    setObjectName(QStringLiteral("pane_%1").arg(id));
    setFixedHeight(kCardHeight);
    setStyleSheet(
        QStringLiteral("#pane_%1 { background: white; border: none; border-bottom: 1px dotted #aaaaaa; }").arg(id));

    auto* icon = new QLabel(this);
    icon->setPixmap(profileIcon(iconFile, m_iconMissing));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setAlignment(Qt::AlignCenter);

    m_name = new ElidedLabel(QString::fromStdString(profile.name), this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_description = new ElidedLabel(QString::fromStdString(profile.description), this);

    // The value stays grey with the scanning text until setByteTotal replaces it.
    m_sizeValue = plainLabel(QString::fromLatin1(kScanning), this);
    m_sizeValue->setObjectName(QStringLiteral("size_%1").arg(id));
    m_sizeValue->setStyleSheet(QStringLiteral("color: gray;"));
    // The label shows the suffix trimmed. sizeText appends it untrimmed.
    m_sizeUnit = plainLabel(QString::fromLatin1(kBytesSuffix).trimmed(), this);
    m_sizeUnit->hide();
    auto* sizeLine = new QHBoxLayout;
    sizeLine->setSpacing(4);
    sizeLine->addWidget(m_sizeValue);
    sizeLine->addWidget(m_sizeUnit);
    sizeLine->addStretch(1);

    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    nameLine->addWidget(m_name, 1);
    if (isNew) {
        m_newMark = plainLabel(QString::fromLatin1(kNewMark), this);
        m_newMark->setObjectName(QStringLiteral("new_%1").arg(id));
        m_newMark->setToolTip(QString::fromLatin1(kNewMarkTip));
        m_newMark->setStyleSheet(QStringLiteral("color: white; background: #2e8b57; border-radius: 3px; "
                                                "padding: 0px 4px; font-weight: bold;"));
        // Before the name, which may be cut at the card's edge.
        nameLine->insertWidget(0, m_newMark);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addLayout(nameLine);
    texts->addWidget(m_description);
    texts->addLayout(sizeLine);

    m_registry = new CCountBox(QStringLiteral("Registry"), this);
    m_registry->setObjectName(QStringLiteral("reg_%1").arg(id));
    // A profile without registry keys has nothing to count there; "Registry 0" would only puzzle.
    m_registry->setHidden(profile.registry_keys.empty());
    m_file = new CCountBox(QStringLiteral("File"), this);
    m_file->setObjectName(QStringLiteral("file_%1").arg(id));
    auto* counts = new QVBoxLayout;
    counts->setSpacing(0);
    counts->addWidget(m_registry);
    counts->addWidget(m_file);
    counts->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addLayout(counts);
}

void CProfileCard::setRegistryCount(std::uint64_t count) {
    m_registry->setCount(count);
}
void CProfileCard::setFileCount(std::uint64_t count) {
    m_file->setCount(count);
}

void CProfileCard::setByteTotal(std::uint64_t bytes) {
    m_sizeValue->setText(QString::fromStdString(sb::group_digits(bytes)));
    // Once the total arrives, the value turns red and the unit label appears.
    m_sizeValue->setStyleSheet(QStringLiteral("color: red;"));
    m_sizeUnit->show();
}

QString CProfileCard::sizeText() const {
    // The unit label is hidden until a total arrives, so before that only the scanning text is
    // returned.
    return m_sizeUnit->isHidden() ? m_sizeValue->text() : m_sizeValue->text() + QLatin1String(kBytesSuffix);
}
QString CProfileCard::registryText() const {
    return m_registry->isHidden() ? QString() : m_registry->text();
}
QString CProfileCard::fileText() const {
    return m_file->text();
}
QString CProfileCard::nameText() const {
    // The cast holds because the constructor always creates m_name and m_description as
    // ElidedLabel.
    return static_cast<const ElidedLabel*>(m_name)->fullText();
}
QString CProfileCard::descriptionText() const {
    return static_cast<const ElidedLabel*>(m_description)->fullText();
}
QString CProfileCard::descriptionShown() const {
    // This is the possibly shortened text on screen, while descriptionText returns the whole
    // description.
    return m_description->text();
}
