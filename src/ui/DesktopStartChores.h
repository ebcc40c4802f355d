#pragma once

namespace qv::ui {

// Chores of the desktop program's start that touch nothing of the windows.

// Reads the skin list and gives the registry its skin values (none) when it
// has none yet.
void settleSkinRegistry();
// The two link pictures NetLinkRu.bmp and NetLinkEn.bmp in the picture
// folder, drawn from the built-in pictures; a failed write is logged.
void writePlaceholderPictures();
// Starts the desktop's handler of mailto: links, if it has one.
void startDefaultMailClient();

} // namespace qv::ui
