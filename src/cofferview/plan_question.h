// The question the restore windows ask before a restore writes outside the user's home folder or more than a
// file system has free: it lists where and how much, and No is the default, so Enter or Escape writes nothing.
#pragma once

#include "restore/restore_engine.h"

#include <QString>
#include <QWidget>

namespace sb::cofferview {

// The question's text: the targets outside the home (the first few, then how many more), and each file system's
// bytes to write against its free space.
QString planQuestionText(const RestorePlan& plan);

// Asks on the window's thread; true for Yes.
bool askToWritePlan(QWidget* parent, const RestorePlan& plan);

} // namespace sb::cofferview
