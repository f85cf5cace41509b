/*
 * Builds and asks the question shown before a restore plan is written. planQuestionText joins up
 * to three paragraphs with blank lines between them: the targets outside the home, one line per
 * file system's space need, and the closing restore-anyway line, which is always added.
 * askToWritePlan shows that text in a modal Yes/No box.
 */
#include "cofferview/plan_question.h"

#include "cofferview/cofferview_texts.h"
#include "common/text.h"

#include <QMessageBox>
#include <QStringList>

namespace sb::cofferview {

namespace {

// More lines than this would push the buttons off the screen; the log lists every target.
constexpr std::size_t kShownTargets = 10;

// Every string taken from the plan passes through oneLine, so each target or folder takes up one
// line of the box.
QString qtext(const std::string& text) {
    return QString::fromStdString(oneLine(text));
}

} // namespace

QString planQuestionText(const RestorePlan& plan) {
    QStringList paragraphs;
    if (!plan.outsideHome.empty()) {
        QStringList lines{QString::fromLatin1(text::kOutsideHomeIntro)};
        for (std::size_t i = 0; i < plan.outsideHome.size() && i < kShownTargets; ++i)
            lines << QStringLiteral("    ") + qtext(plan.outsideHome[i]);
        // With 13 targets outside the home, ten are listed and one more line is added with the
        // count 3.
        if (plan.outsideHome.size() > kShownTargets)
            lines << QStringLiteral("    ") +
                         QString::fromLatin1(text::kMoreOutsideHome).arg(plan.outsideHome.size() - kShownTargets);
        paragraphs << lines.join(QLatin1Char('\n'));
    }
    QStringList space;
    for (const SpaceNeeds::Need& need : plan.space.needs())
        space << QString::fromLatin1(need.needed > need.available ? text::kNoRoomLine : text::kSpaceLine)
                     .arg(qtext(bytesText(need.needed)), qtext(need.folder.string()), qtext(bytesText(need.available)));
    if (!space.isEmpty())
        paragraphs << space.join(QLatin1Char('\n'));
    paragraphs << QString::fromLatin1(text::kRestoreAnyway);
    return paragraphs.join(QStringLiteral("\n\n"));
}

bool askToWritePlan(QWidget* parent, const RestorePlan& plan) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(text::kQuestion), planQuestionText(plan),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Plain text keeps paths that hold markup characters from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace sb::cofferview
