// The dialog shown when the *.bk association cannot be written: why, how to resolve it, and a check box that
// silences it ("DoNotShowAssFailed").
#pragma once

#include <QDialog>

class QCheckBox;

class CAssociateFailedDialog : public QDialog {
    Q_OBJECT

public:
    // problem names the file that could not be written and why (it may be empty).
    explicit CAssociateFailedDialog(const QString& problem, QWidget* parent = nullptr);
    bool doNotPromptAgain() const;
    void setDoNotPromptAgain(bool checked);

    static constexpr const char* kTitle = "Associate file type failed!";

private:
    QCheckBox* m_doNotPrompt;
};

// Shows the dialog modally unless "DoNotShowAssFailed" is set, then stores its check box there.
void show_association_failed(QWidget* parent, const QString& problem);
