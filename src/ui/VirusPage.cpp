/*
 * Shows the state of the virus base and lets the user update it. reload() reads the header first,
 * the definitions only if the header is good, and then fills the labels, the list box and m_names
 * together. The constructor ends with a reload(), and openUpdateWindow() runs another after the
 * update window closes. m_names is what the page passes to that window as the names already known.
 */
#include "ui/VirusPage.h"

#include "classify/VirusBase.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/OleDate.h"
#include "ui/TfrmLoadVir.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::ui {

VirusPage::VirusPage(QWidget *parent)
    : QWidget(parent)
{
    auto *group = new QGroupBox(QStringLiteral(" Вирусная база: "), this);
    group->setObjectName(QStringLiteral("gbVirBase"));
    m_lbCount = new QLabel(group);
    m_lbCount->setObjectName(QStringLiteral("lbVirCount"));
    m_lbDate = new QLabel(group);
    m_lbDate->setObjectName(QStringLiteral("lbVirDate"));
    m_lbVirList = new QListWidget(group);
    m_lbVirList->setObjectName(QStringLiteral("lbVirList"));
    auto *load = new QPushButton(QStringLiteral("Загрузить с &сервера"), group);
    load->setObjectName(QStringLiteral("btnLoadVir"));
    // Keeps Enter in the surrounding dialog from pressing this button and opening the update
    // window.
    load->setAutoDefault(false);

    auto *facts = new QGridLayout;
    facts->addWidget(new QLabel(QStringLiteral("Известных вирусов:"), group), 0, 0);
    facts->addWidget(m_lbCount, 0, 1);
    facts->addWidget(new QLabel(QStringLiteral("Последнее обновление:"), group), 1, 0);
    facts->addWidget(m_lbDate, 1, 1);
    facts->setColumnStretch(2, 1);
    auto *inner = new QVBoxLayout(group);
    inner->addLayout(facts);
    inner->addWidget(m_lbVirList, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(load);
    inner->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    connect(load, &QPushButton::clicked, this, &VirusPage::openUpdateWindow);
    // Needs the labels and the list made above. With a bad header this already shows a message box
    // during construction.
    reload();
}

void VirusPage::reload()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const classify::VirusBaseInfo info = classify::ReadVirusBaseInfo();
    const auto definitions =
        info.header == classify::VirusHeader::Ok ? classify::LoadVirusBase() : std::nullopt;
    // Restored before any message box below, which would otherwise appear under the wait cursor.
    QApplication::restoreOverrideCursor();

    const bool sound = info.header == classify::VirusHeader::Ok;
    // The count comes from the header, not from the loaded definitions: if loading them fails
    // after a good header, the number stays while the list is empty.
    m_lbCount->setText(QString::number(sound ? info.count : 0));
    m_lbDate->setText(sound && info.date != 0
                          ? core::oleDateToDate(info.date).toString(QStringLiteral("dd.MM.yyyy"))
                          : QStringLiteral("???"));
    m_names.clear();
    m_lbVirList->clear();
    if (definitions) {
        for (const classify::TVirusDef &def : *definitions) {
            // The raw bytes are kept for the update window; only the list box gets the decoded
            // text.
            m_names.append(def.VirusName);
            m_lbVirList->addItem(core::fromCp1251(def.VirusName));
        }
    }
    if (info.header == classify::VirusHeader::BadSignature)
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), core::msg(u"msg_bad_virdb"));
    else if (info.header == classify::VirusHeader::BadVersion)
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), core::msg(u"msg_bad_virdbver"));
}

void VirusPage::openUpdateWindow()
{
    if (!m_updateWindow)
        m_updateWindow = new TfrmLoadVir(this);
    // Set before each exec(), since the window is kept and the names may have changed since its
    // last opening.
    m_updateWindow->setKnownNames(m_names);
    m_updateWindow->exec();
    reload();
}

} // namespace qv::ui
