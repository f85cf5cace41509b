// The client area and its page of profile cards (see child_view.h).
#include "stowbox/child_view.h"

#include "profiles/catalogue.h"
#include "profiles/shipped_data.h"
#include "stowbox/profile_card.h"

#include <QVBoxLayout>

CMainPage::CMainPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("main"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(5, 5, 5, 5);
    m_layout->setSpacing(5);
    m_layout->addStretch(1);
}

void CMainPage::setProfiles(const sb::ProfileList& enabled, const QString& iconsFolder) {
    // Each old card is deleted before the map is cleared, and deleting a widget takes it out of
    // m_layout. The stretch added in the constructor stays at the end, so the new cards go in
    // above it.
    for (auto& [id, card] : m_cards)
        delete card;
    m_cards.clear();
    // The list is loaded once for each rebuild, and each card's isNew flag is looked up by profile
    // name in it.
    const sb::EnabledProfileList list = sb::EnabledProfileList::load();
    int row = 0;
    for (const sb::NumberedProfile& profile : enabled) {
        // An entry without a profile gets no card, so card(id) returns nullptr for its id.
        if (!profile.profile)
            continue;
        const int id = static_cast<int>(profile.id);
        const QString icon =
            QString::fromStdString(sb::profileIconPath(iconsFolder.toStdString(), profile.profile->icon));
        auto* card = new CProfileCard(id, *profile.profile, icon, list.isNew(profile.profile->name), this);
        // Inserting at rows 0, 1, 2, … keeps the cards in the order of enabled and ahead of the
        // trailing stretch, so they pack at the top of the page.
        m_layout->insertWidget(row++, card);
        m_cards.emplace(id, card);
    }
}

CProfileCard* CMainPage::card(int id) const {
    const auto found = m_cards.find(id);
    return found == m_cards.end() ? nullptr : found->second;
}

CChildView::CChildView(QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_page = new CMainPage;
    setWidget(m_page);
}
