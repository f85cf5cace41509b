// The browser's pictures: command icons from the desktop's icon theme with drawn stand-ins where the theme has
// none, the two status images of the restore lists, and the wizard's side picture.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QStyle>

namespace sb::cofferview {

// Makes themed lookups work outside a full desktop session (Adwaita as the fallback theme).
void prepareIconTheme();

// The theme's icon called name, else our drawing of it, else the style's standard icon.
QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback);

// Image 0 (success) or 1 (failure) of the restore lists: a green tick or a red cross, 16x16.
QIcon statusImage(int image);

// The tall picture down the left side of the wizard's pages.
QPixmap wizardSidePicture();

// The program's icon (window and About box).
QIcon applicationIcon();

} // namespace sb::cofferview
