// One card of the main page: a profile's icon, name (bold), description and the three figures the count scan
// fills in. A card goes through three states: freshly built ("Scanning ..." in grey, "Waiting ..." in both count
// boxes), counted ("Registry" and "File" with their counts) and sized (the byte total in red, " Bytes" after it).
// Names and descriptions are plain text: markup in them is shown as written. A profile that appeared since the user
// last chose profiles carries a "New" mark beside its name, as the profile dialogs show it.
#pragma once

#include "backup/items.h"

#include <QFrame>

#include <cstdint>

class QLabel;

// A right-aligned box: "Waiting ..." until its count arrives, then a grey caption on the left and the count on
// the right, its digits grouped ("File 100,011").
class CCountBox : public QFrame {
    Q_OBJECT

public:
    explicit CCountBox(const QString& caption, QWidget* parent = nullptr);
    void setCount(std::uint64_t count);
    // "Waiting ..." or caption, one space and the count ("Registry 12").
    QString text() const;

private:
    QString m_captionText;
    QLabel* m_caption;
    QLabel* m_value;
};

class CProfileCard : public QFrame {
    Q_OBJECT

public:
    // iconFile is the full path of the profile's icon; a missing file shows as a missing image. isNew shows the
    // "New" mark.
    CProfileCard(int id, const sb::Profile& profile, const QString& iconFile, bool isNew = false,
                 QWidget* parent = nullptr);

    int id() const { return m_id; }
    void setRegistryCount(std::uint64_t count);
    void setFileCount(std::uint64_t count);
    void setByteTotal(std::uint64_t bytes);

    // The texts as shown, for tests and accessibility: "Scanning ..." or "1,234 Bytes"; the registry text is empty
    // when the profile declares no registry keys (the line is left out).
    QString sizeText() const;
    QString registryText() const;
    QString fileText() const;
    // The whole name and description; descriptionShown() is the description as it fits the card, ending with "…"
    // when cut.
    QString nameText() const;
    QString descriptionText() const;
    QString descriptionShown() const;
    bool iconMissing() const { return m_iconMissing; }
    bool markedNew() const { return m_newMark != nullptr; }

    static constexpr const char* kScanning = "Scanning ...";
    static constexpr const char* kWaiting = "Waiting ...";
    static constexpr const char* kBytesSuffix = " Bytes";
    static constexpr const char* kNewMark = "New";
    static constexpr const char* kNewMarkTip = "This profile appeared since you last chose your profiles.";

private:
    int m_id;
    bool m_iconMissing = false;
    QLabel* m_name;
    QLabel* m_description;
    QLabel* m_newMark = nullptr;
    QLabel* m_sizeValue;
    QLabel* m_sizeUnit;
    CCountBox* m_registry;
    CCountBox* m_file;
};
