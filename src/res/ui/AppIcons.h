#pragma once
#include <QIcon>

// The program's own artwork, drawn in code so that every button shows a
// meaningful icon on a desktop without an icon theme.
namespace AppIcons {

enum class Glyph {
    App,        // the program: two sheets merging into one
    Help,       // question mark
    Update,     // circular arrows
    Settings,   // gear
    AddFolder,  // folder with a plus
    TickAll,    // tick mark
    UntickAll,  // empty box
    Delete,     // cross
    Clear,      // waste bin
    Export,     // arrow out of a tray
    Import,     // arrow into a tray
    Start,      // play triangle
    Stop,       // stop square
    Ok          // tick in a circle
};

QIcon Icon(Glyph glyph);

} // namespace AppIcons
