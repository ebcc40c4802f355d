/*
 * Opens modal tool windows on demand and connects them to the main window's data. An open method
 * builds its window on first use, keeps the pointer and afterwards only calls exec(), so what was
 * passed at construction serves later openings too. The backup and filters windows report back
 * through callbacks; the result of exec() is ignored.
 */
#include "ui/ToolbarWindows.h"

#include "core/TLogSession.h"
#include "ui/DesktopDataFiles.h"
#include "ui/TfrmArchive.h"
#include "ui/TfrmBackup.h"
#include "ui/TfrmStat.h"
#include "ui/TfrmTools.h"
#include "ui/Tmain.h"

namespace qv::ui {

namespace {

// The returned function reads the list at each call, so a window built earlier still gets the
// current names. It holds a reference: `accounts` must outlive it.
std::function<QList<QByteArray>()> accountNamesOf(const store::AccountList &accounts)
{
    return [&accounts] {
        QList<QByteArray> names;
        for (int i = 0; i < accounts.count(); ++i)
            names.append(accounts.at(i).Name);
        return names;
    };
}

} // namespace

ToolbarWindows::ToolbarWindows(Tmain &main, DesktopDataFiles &dataFiles)
    : m_main(main)
    , m_dataFiles(dataFiles)
{
}

void ToolbarWindows::openArchive()
{
    if (!m_archive)
        m_archive = new TfrmArchive(m_main.settings(), m_main.tempFiles(), &m_main);
    m_archive->exec();
}

void ToolbarWindows::openStatistics()
{
    if (!m_stat)
        m_stat = new TfrmStat(accountNamesOf(m_main.accounts()), &m_main);
    m_stat->exec();
}

void ToolbarWindows::openBackup()
{
    if (!m_backup) {
        TfrmBackup::Hooks hooks;
        // Both hooks capture `this`, so this object must exist for as long as the window can call
        // them.
        hooks.restored = [this](const backup::RestoreFlags &flags) { m_main.restoreFlags() = flags; };
        hooks.endProgram = [this](bool startAgain) { m_main.endAfterRestore(startAgain); };
        m_backup = new TfrmBackup(m_main.tempFiles(), std::move(hooks), &m_main);
    }
    m_backup->exec();
}

void ToolbarWindows::openFilters()
{
    if (!m_filters) {
        FiltersContext context;
        context.whiteList = &m_main.whiteList();
        context.rules = &m_main.rules();
        context.settings = &m_main.settings();
        context.accountNames = accountNamesOf(m_main.accounts());
        context.saveWhiteList = [this] { m_dataFiles.saveWhiteList(); };
        context.saveRules = [this] { m_dataFiles.saveRules(); };
        // A failed save goes only to the log; the filters window gets no result back.
        context.saveSettings = [this] {
            QString error;
            if (!m_main.settings().save(&error))
                core::logText(QStringLiteral("error: save settings: ") + error);
        };
        m_filters = new TfrmTools(context, &m_main);
    }
    m_filters->exec();
}

} // namespace qv::ui
