// The About box (see about_dialog.h).
#include "stowbox/about_dialog.h"

#include "desktop/themed_icon.h"
#include "desktop/web_pages.h"
#include "stowbox/app_settings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the whole dialog here. Each widget and layout ends up owned by the dialog, either
// directly or through the layout set on it, so Qt deletes them together.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About %1").arg(QLatin1String(sb::app::kProductName)));

    auto* icon = new QLabel(this);
    icon->setPixmap(sb::desktop::themedIcon(QStringLiteral("stowbox")).pixmap(64, 64));

    auto* title = new QLabel(sb::app::titleWithVersion(), this);
    title->setObjectName(QStringLiteral("aboutTitle"));
    // The title uses a fixed pixel size, so it does not follow the widget's point size.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(22);
    font.setBold(true);
    title->setFont(font);

    auto* description = new QLabel(QStringLiteral("Backs up and restores application settings and user data."), this);
    description->setWordWrap(true);

    auto* website = new QPushButton(QStringLiteral("&Website"), this);
    website->setObjectName(QStringLiteral("websiteButton"));
    // The lambda captures nothing, and with this as its context the connection ends when the
    // dialog is destroyed.
    connect(website, &QPushButton::clicked, this, [] { sb::desktop::openWebPage(sb::desktop::homePageUrl()); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // With ActionRole, Website opens the page but does not close the dialog. Only OK's accepted
    // signal closes it.
    buttons->addButton(website, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(description);
    // The stretch keeps the title and description at the top, beside the icon.
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}
