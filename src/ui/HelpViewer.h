#pragma once

#include <QString>

class QUrl;

namespace qv::ui {

// The help is a set of HTML pages shipped in the folder help/ beside the
// executables, one page per topic key ("1", "2.2", "5.1", "10.1", ...); the
// contents page is index.html. Opening a topic hands the page to the
// desktop's browser (QDesktopServices); an unknown key, or a topic page that
// is missing, opens the contents instead, and when even that is missing the
// user is told where the help was looked for. A desktop with no handler for
// local pages still gets its help: the page is shown in the program's own
// plain viewer, which follows links between the help pages and nothing else.
//
// User-interface thread only.
void openHelpTopic(const QString &key);

// The contents page ("Справка", F1).
void openHelpContents();

// The file that shows `key` (empty key: the contents), or an empty string
// when neither it nor the contents exist. Looked for in <program dir>/help,
// or in the folder named by QUORVEX_HELP_DIR when that is set (tests).
QString helpFileFor(const QString &key);

// Hands a page to the desktop and says whether the desktop took it;
// QDesktopServices::openUrl unless replaced (tests replace it to play a
// desktop without a browser). Null puts the desktop's own back.
using HelpPageOpener = bool (*)(const QUrl &page);
void setHelpPageOpener(HelpPageOpener opener);

} // namespace qv::ui
