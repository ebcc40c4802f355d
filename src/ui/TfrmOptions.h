#pragma once

#include "core/Catalogue.h"
#include "core/SettingsFile.h"
#include "core/SettingsPages.h"
#include "core/SettingsValues.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace qv::core {
class Settings;
}
namespace qv::store {
class AccountList;
}

namespace qv::ui {

class OptionBinder;
class HeaderOrderList;
class LanguageList;
class SkinList;

// The options window "Настройки". Created once by the main window and kept
// for the whole run; it is hidden again by Apply and Cancel.
//
// The window edits a private copy of the options; nothing reaches the
// Settings model (and so the rest of the program) before Apply. Apply puts the
// copy into the model and runs the model's Apply steps; the model's changed()
// signal, emitted once after a successful Apply, is what the main window
// follows (columns, colours, preview, timers, ReloadMailChk). Cancel reads
// settings.dat back into the model and the window.
//
// Every control carries its option's name as objectName (chAutoRun,
// sePOP3port, rgCheckMode, tbAIlines, crSpamBg, chListHeaders, listLang,
// chListSkins, ...). User-interface thread only.
class TfrmOptions : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmOptions(core::Settings &settings, QWidget *parent = nullptr);
    ~TfrmOptions() override;

    // The read at creation and the read of Cancel: settings.dat (through the
    // recovery journal) over the model, then the window shows the model.
    // Without a file the window's current values are kept (only the sliders,
    // the language mark and the banner are settled), as Cancel requires.
    core::SettingsFile::ReadResult readSettings();

    // Apply ("При&менить"): the skin, the language, the port notice, the
    // refusal without a shown column (switches to the page Оформление), the
    // write, the autostart entry, the registry values; then the window closes
    // with the result OK. False when refused (nothing saved, window stays).
    // The button first settles a pending autostart choice (askAutostart).
    bool apply();

    // "По умолчанию": the options of the page shown go back to their reset
    // values (in the window only, until Apply).
    void resetCurrentPage();

    core::SettingsPage currentPage() const;
    void setCurrentPage(core::SettingsPage page);

    // The options as the window currently shows them.
    const core::SettingsValues &edited() const { return m_edit; }

    // The accounts, for "Откат Базы анализатора" (nothing happens without
    // one). Not owned; may be null.
    void setAccounts(const store::AccountList *accounts) { m_accounts = accounts; }
    // The program written into a new autostart entry (default: this process).
    void setExecutablePath(const QString &path) { m_executablePath = path; }

    // The skin ticked in chListSkins ("" for the built-in look) and whether
    // the user picked it since the last Apply.
    QString tickedSkin() const;
    bool skinPicked() const;

    // Opens the help topic `key` ("6.1" ... "6.13"); the "Подробнее..." links
    // carry their key in the property helpKeyword.
    void openHelpTopic(const QString &key);

public Q_SLOTS:
    // Cancel ("Отмена", Escape, the window's close button).
    void reject() override;

Q_SIGNALS:
    // "Откат Базы анализатора" with at least one account: the owner opens the
    // analyzer-base rollback window with the first account's BackUpEvery.
    void rollbackRequested(int backUpEvery);
    // Apply found a skin picked in the skin list: the owner puts it into the
    // main window ("" for the built-in look).
    void skinApplyRequested(const QString &fileName);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildPages();
    QWidget *buildMiscPage();
    QWidget *buildCheckModePage();
    QWidget *buildAutoCheckPage();
    QWidget *buildAnalyzerPage();
    QWidget *buildPreviewPage();
    QWidget *buildStatsPage();
    QWidget *buildLookPage();
    QWidget *buildArchivePage();
    QWidget *buildVirusesPage();
    QWidget *buildLanguagesPage();
    QWidget *buildSkinsPage();
    QLabel *helpLink(const QString &topic);

    HeaderOrderList *headerList(const char *name, bool columns, const char *upName, const char *downName);

    void loadFromModel();
    void showValues();
    void updateEnabling();
    void afterEdit();

    void fillHeaderLists();
    void showLanguageMark();
    void markSelectedLanguage();

    void clearArchiveNow();
    void requestRollback();
    // Before the first entry would be written with the option left at its
    // default, the user is asked once whether the program is to start with
    // the session; No unticks chAutoRun. Ticking it by hand counts as the
    // answer.
    void askAutostart();
    void retranslate();

    core::Settings &m_settings;
    core::SettingsValues m_edit;
    const store::AccountList *m_accounts = nullptr;
    QString m_executablePath;
    OptionBinder *m_binder = nullptr;

    QStackedWidget *m_pages = nullptr;
    QListWidget *m_pageList = nullptr;
    std::vector<std::function<void()>> m_followers; // drawings that follow the values (samples)

    QCheckBox *m_chAutoRun = nullptr;
    bool m_autoRunClicked = false;
    QCheckBox *m_chAutoChech = nullptr;
    QCheckBox *m_chAutoGo = nullptr;
    QList<QWidget *> m_autoTimeWidgets;
    QList<QWidget *> m_autoGoWidgets;
    QList<QWidget *> m_archiveKindWidgets;
    QList<QWidget *> m_archiveClearWidgets;
    QList<QWidget *> m_aiLinesWidgets;
    QCheckBox *m_chMarkVirForDel = nullptr;
    QSlider *m_tbAIlines = nullptr;
    QLabel *m_lbAIlines = nullptr;

    HeaderOrderList *m_listHeaders = nullptr;
    HeaderOrderList *m_viewHeaders = nullptr;
    LanguageList *m_listLang = nullptr;
    SkinList *m_chListSkins = nullptr;
};

} // namespace qv::ui
