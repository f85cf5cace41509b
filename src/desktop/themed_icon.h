// Icons for the windowed programs: the desktop's icon theme first, so the programs look native, and our own
// SVG drawings (data/icons/{actions,apps,mimetypes}, built into the library) when the theme lacks a name.
#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>

namespace sb::desktop {

// The theme's icon for a freedesktop icon name ("document-save", "help-about", "stowbox", ...), else our
// drawing of the same name, else an empty icon.
QIcon themedIcon(const QString& name);
// The same, else the style's standard icon (for names such as "dialog-error" the style always has).
QIcon themedIcon(const QString& name, QStyle::StandardPixmap fallback);

// Our own drawing of name (":/stowbox/icons/<name>.svg"), ignoring the theme; empty when we have none.
QIcon fallbackIcon(const QString& name);

// Makes themed lookups work outside a full desktop session (Adwaita as the fallback theme).
void prepareIconTheme();

} // namespace sb::desktop
