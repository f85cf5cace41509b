// The browser's own pictures: the two status images of the restore lists and the program's icon. Command icons
// come from desktop/themed_icon.h, the wizard's side picture from desktop/wizard_art.h.
#pragma once

#include <QIcon>

namespace sb::cofferview {

// Image 0 (success) or 1 (failure) of the restore lists: a green tick or a red cross, 16x16.
QIcon statusImage(int image);

// The program's icon (window and About box).
QIcon applicationIcon();

} // namespace sb::cofferview
