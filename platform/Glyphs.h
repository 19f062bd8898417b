// The window's bitmap resources as the widgets want them: the status pictures with their white
// background see-through, and the connect button's two-glyph bitmaps (normal and disabled side by
// side on olive) as one icon that shows the right glyph for the button's state.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// name is a resource name ("POWER") or a full resource path (":/bitmaps/POWER"). A missing
// resource gives a null pixmap or icon.
QPixmap TransparentBitmap(const QString& name);
QIcon GlyphIcon(const QString& name);
