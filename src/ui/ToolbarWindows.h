#pragma once

namespace qv::ui {

class DesktopDataFiles;
class TfrmArchive;
class TfrmBackup;
class TfrmStat;
class TfrmTools;
class Tmain;

// The windows the main window's toolbar opens: the filters, the statistics,
// the archive and the backup wizard. Each is made by its first opening and
// kept for the run; all are modal. User-interface thread only.
class ToolbarWindows
{
public:
    // `main` and `dataFiles` outlive this object; the windows are children
    // of `main`.
    ToolbarWindows(Tmain &main, DesktopDataFiles &dataFiles);

    // "Фильтры": its slider marks go to the settings.
    void openFilters();
    // "Статистика".
    void openStatistics();
    void openArchive();
    // "А&рхивировние/Восстановление...": a restore ends the run.
    void openBackup();

    TfrmTools *filters() const { return m_filters; }
    TfrmStat *statistics() const { return m_stat; }
    TfrmArchive *archive() const { return m_archive; }

private:
    Tmain &m_main;
    DesktopDataFiles &m_dataFiles;
    TfrmTools *m_filters = nullptr;
    TfrmStat *m_stat = nullptr;
    TfrmArchive *m_archive = nullptr;
    TfrmBackup *m_backup = nullptr;
};

} // namespace qv::ui
