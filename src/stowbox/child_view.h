// The main window's client area: a scrolling page (CMainPage) with one card per enabled profile, in ascending
// id order, on a white background. The cards are display only.
#pragma once

#include "backup/items.h"

#include <QScrollArea>

#include <map>

class CProfileCard;
class QVBoxLayout;

class CMainPage : public QWidget {
    Q_OBJECT

public:
    explicit CMainPage(QWidget* parent = nullptr);

    // Replaces every card by one per profile of enabled (ascending ids), icons taken from iconsFolder.
    void setProfiles(const sb::ProfileList& enabled, const QString& iconsFolder);
    // The card of profile id, or nullptr when the page holds none (it was rebuilt meanwhile).
    CProfileCard* card(int id) const;
    std::size_t cardCount() const { return m_cards.size(); }

private:
    QVBoxLayout* m_layout;
    std::map<int, CProfileCard*> m_cards;
};

class CChildView : public QScrollArea {
    Q_OBJECT

public:
    explicit CChildView(QWidget* parent = nullptr);
    CMainPage* page() const { return m_page; }

private:
    CMainPage* m_page;
};
