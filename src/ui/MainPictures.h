#pragma once

#include <QIcon>
#include <QPixmap>

namespace qv::ui {

// The main window's pictures, drawn at run time so that the program ships no
// image files. Numbers are those of the image lists they stand for.
namespace pictures {

// Toolbar, 32 x 32: 0 check, 1 process, 2 options, 3 filters, 4 statistics,
// 5 archive, 6 tray, 7 help; number + 8 is the highlighted form.
QPixmap toolbar(int number);
// Mailbox tree state images, 16 x 16: 1 not ticked, 2 ticked.
QPixmap treeState(int number);
// Mailbox tree node pictures, 16 x 16: 0 no entries, 3 entries waiting.
QPixmap treeNode(int number);
// Message list header pictures, 16 x 16: 1 spam, 2 delete, 3 white list,
// 4 attachments, 5 found address.
QPixmap header(int number);
// Mark pictures, 16 x 16: 0 not spam, 1 spam, 2 keep, 3 delete, 4 not in the
// white list, 5 to the white list, 6 nothing, 7 address found, 8 attachment.
QPixmap mark(int number);
// Probability bar parts, 15 pixels high: 0 left edge (2 wide), 1 background
// strip (2 wide), 2 fill (1 wide, stretched), 3 right end (3 wide).
QPixmap progress(int number);
// Search strip, 11 x 11: 0 collapsed, 1 expanded.
QPixmap search(int number);
// The main window's image list, 150 x 64: 0/1 the Russian placeholder halves,
// 2/3 the English ones.
QPixmap mainImage(int number);
// The tray icon (and the window icon).
QIcon programIcon();

} // namespace pictures

} // namespace qv::ui
