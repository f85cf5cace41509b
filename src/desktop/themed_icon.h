// Icons for the windowed programs: the desktop's icon theme first, so the programs look native, and our own
// SVG drawings (data/icons/{actions,apps,mimetypes}, built into the library) when the theme lacks a name.
#pragma once

#include <QIcon>
#include <QString>

namespace sb::desktop {

// The theme's icon for a freedesktop icon name ("document-save", "help-about", "stowbox", ...), else our
// drawing of the same name, else an empty icon.
QIcon themedIcon(const QString& name);

// Our own drawing of name (":/stowbox/icons/<name>.svg"), ignoring the theme; empty when we have none.
QIcon fallbackIcon(const QString& name);

} // namespace sb::desktop
