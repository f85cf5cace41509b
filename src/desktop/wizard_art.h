// What both programs' wizards look like beside their controls: the step heading's font and the tall picture down
// the left side of every page, drawn rather than shipped, so a wizard looks whole without an icon theme.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace sb::desktop {

// The font of a page's step heading ("Step 1: Select source"): Arial, 24 pixels, normal weight.
QFont wizardHeadingFont();

enum class WizardPicture {
    Backup,  // a box being filled, on the program's blue (150 x 360)
    Restore, // the archive giving back what it holds (164 x 360)
};

// The side picture of a wizard's pages.
QPixmap wizardSidePicture(WizardPicture picture);
// A label showing it, kept at the top of its column.
QLabel* newWizardSidePicture(WizardPicture picture, QWidget* parent);

// A box with a lid and an arrow leaving it, within r: the restore picture's motif, also the browser's icon.
void drawArchiveBox(QPainter& p, const QRectF& r);

} // namespace sb::desktop
