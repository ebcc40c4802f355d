/*
 * Lets the user derive the two probability marks from archived mail. A run scores the archive for
 * the chosen mailbox, writes the outcome into the label and, if there is a suggestion, keeps it as
 * two band offsets and shows the two answer buttons. Those buttons double as the state: while they
 * are hidden no offer is open and the answers do nothing. Accepting moves the band's marks,
 * declining leaves them, and both end by closing the offer.
 */
#include "ui/CalibrationBox.h"

#include "archive/ArchiveCalibration.h"
#include "core/Cp1251.h"
#include "core/Settings.h"
#include "ui/ProbabilityBand.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

// Takes a share of 1, not of 100: 0.973 becomes 97.3 and a percent sign, with the decimal
// separator of the default locale.
QString percent(double share)
{
    return QLocale().toString(100 * share, 'f', 1) + QLatin1Char('%');
}

// The learnt counts come first, then at most one piece of advice; health.times is read only for
// the two lopsided cases.
QString healthText(const classify::LearningHealth &health)
{
    using Issue = classify::LearningHealth::Issue;
    QString text = QStringLiteral("Изучено писем: спам %1, не спам %2.").arg(health.spamMessages).arg(health.hamMessages);
    switch (health.issue) {
    case Issue::None:
        break;
    case Issue::FewSpam:
        text += QStringLiteral(" Мало изученного спама: помечайте и обрабатывайте больше таких писем.");
        break;
    case Issue::FewGood:
        text += QStringLiteral(" Мало изученных хороших писем: помечайте и обрабатывайте больше таких писем.");
        break;
    case Issue::MostlySpam:
        text += QStringLiteral(" Обучение однобоко: спама в %1 раз больше, чем хороших писем.").arg(health.times);
        break;
    case Issue::MostlyGood:
        text += QStringLiteral(" Обучение однобоко: хороших писем в %1 раз больше, чем спама.").arg(health.times);
        break;
    }
    return text;
}

} // namespace

// The band is kept as a plain pointer and used when an offer is accepted, so it must still exist
// then. refreshMailboxes() comes last because it fills the combo box and enables or disables the
// run button.
CalibrationBox::CalibrationBox(const FiltersContext &context, ProbabilityBand *band, QWidget *parent)
    : QWidget(parent), m_context(context), m_band(band), m_mailbox(new QComboBox(this)),
      m_run(new QPushButton(QStringLiteral("Подобрать по почте ящика"), this)), m_result(new QLabel(this)),
      m_accept(new QPushButton(QStringLiteral("Поставить метки"), this)),
      m_decline(new QPushButton(QStringLiteral("Оставить как есть"), this))
{
    setObjectName(QStringLiteral("pnlCalibration"));
    m_mailbox->setObjectName(QStringLiteral("cbCalibrationMailbox"));
    m_mailbox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_run->setObjectName(QStringLiteral("btnCalibrate"));
    m_run->setToolTip(QStringLiteral("Оценить архивные письма анализатором ящика и предложить метки, при которых "
                                     "спам ловится, а хорошие письма почти не попадают в спам"));
    m_accept->setObjectName(QStringLiteral("btnCalibrationAccept"));
    m_decline->setObjectName(QStringLiteral("btnCalibrationDecline"));
    // Hidden explicitly, so that showing the parent does not bring them up and isHidden() reports
    // that no offer is open.
    m_accept->hide();
    m_decline->hide();
    m_result->setObjectName(QStringLiteral("lbCalibration"));
    m_result->setWordWrap(true);
    // The label can hold error text from outside this class; as plain text, characters such as "<"
    // in it are shown and not read as markup.
    m_result->setTextFormat(Qt::PlainText);
    auto *caption = new QLabel(QStringLiteral("Ящик:"), this);
    caption->setBuddy(m_mailbox);
    auto *row = new QHBoxLayout;
    row->addWidget(caption);
    row->addWidget(m_mailbox);
    row->addWidget(m_run);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(m_result);
    auto *answers = new QHBoxLayout;
    answers->addWidget(m_accept);
    answers->addWidget(m_decline);
    answers->addStretch(1);
    layout->addLayout(answers);
    connect(m_run, &QPushButton::clicked, this, &CalibrationBox::calibrate);
    connect(m_accept, &QPushButton::clicked, this, &CalibrationBox::acceptSuggestion);
    connect(m_decline, &QPushButton::clicked, this, &CalibrationBox::declineSuggestion);
    refreshMailboxes();
}

// The chosen name is read before clear(), which would lose it. If that name is gone, the combo box
// stays on the first item, which Qt selects when an empty box gets one. Without names the run
// button is disabled. An open offer is left as it is.
void CalibrationBox::refreshMailboxes()
{
    const QString chosen = m_mailbox->currentText();
    m_mailbox->clear();
    if (m_context.accountNames)
        for (const QByteArray &name : m_context.accountNames())
            m_mailbox->addItem(core::fromCp1251(name), name);
    const int index = m_mailbox->findText(chosen);
    if (index >= 0)
        m_mailbox->setCurrentIndex(index);
    m_run->setEnabled(m_mailbox->count() > 0);
}

void CalibrationBox::calibrate()
{
    if (m_mailbox->currentIndex() < 0)
        return;
    // On this thread: the processing pass appends to the archive on it too,
    // so the two never overlap.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The item data carries the account name's original bytes, so the lookup does not depend on
    // converting the displayed text back. The call blocks the window until scoring ends, hence the
    // wait cursor; override cursors stack, so the one set above needs exactly one restore.
    const archive::ArchiveCalibration result =
        archive::CalibrateFromArchive(m_mailbox->currentData().toByteArray(), m_context.settings->values());
    QGuiApplication::restoreOverrideCursor();
    m_result->setText(resultText(result));
    const bool offered = result.hasSuggestion();
    if (offered) {
        // The high threshold belongs to the first offset, the spam mark, and the low one to the
        // second. Without a suggestion the old offsets stay, but the hidden accept button keeps
        // them from being used.
        m_offeredFirst = classify::SliderForThreshold(result.suggested.high);
        m_offeredSecond = classify::SliderForThreshold(result.suggested.low);
    }
    m_accept->setVisible(offered);
    m_decline->setVisible(offered);
}

void CalibrationBox::acceptSuggestion()
{
    // isHidden() looks at the button's own flag, so an open offer still counts while a parent
    // widget is not on screen, which isVisible() would deny.
    if (m_accept->isHidden())
        return;
    m_band->moveMarks(m_offeredFirst, m_offeredSecond);
    closeOffer(QStringLiteral("Метки поставлены."));
}

void CalibrationBox::declineSuggestion()
{
    if (m_decline->isHidden())
        return;
    closeOffer(QStringLiteral("Метки оставлены на месте."));
}

// Hiding both buttons makes a repeated answer a no-op. The outcome goes on a line below the
// existing text, so the figures stay readable.
void CalibrationBox::closeOffer(const QString &outcome)
{
    m_accept->hide();
    m_decline->hide();
    m_result->setText(m_result->text() + QLatin1Char('\n') + outcome);
}

// An unreadable base ends the text at once, with no learning figures. A damaged archive only adds
// a first line, since the messages before the damage still count.
QString CalibrationBox::resultText(const archive::ArchiveCalibration &c)
{
    if (!c.baseError.isEmpty())
        return QStringLiteral("Базу анализатора ящика прочитать не удалось (%1). Метки оставлены на месте.")
            .arg(c.baseError);
    QStringList lines;
    if (!c.archiveError.isEmpty())
        lines << QStringLiteral("Архив повреждён: учтены письма до повреждения.");
    if (!c.hasSuggestion()) {
        // Names the missing kind: 0 spam and 0 good gives both, 0 spam and 12 good gives spam. The
        // last branch relies on good mail being the missing kind whenever spam is present.
        const QString missing = c.archivedSpam == 0 && c.archivedGood == 0 ? QStringLiteral("ни спама, ни хороших писем")
                                : c.archivedSpam == 0                     ? QStringLiteral("писем, помеченных как спам")
                                                                          : QStringLiteral("писем, помеченных как не спам");
        lines << QStringLiteral("В архиве нет %1: подбирать не по чему, метки оставлены на месте.").arg(missing);
    } else {
        const classify::ThresholdRates &r = c.suggested;
        // Each single arg() fills the lowest marker left, so the order of calls must follow the
        // numbering. In "%4%" the second sign is literal: a low value of 20 reads "20%". The last
        // call fills %6 to %9 together with texts that already end in a percent sign.
        lines << QStringLiteral("По архиву (спам %1, не спам %2; %3 анализатор) предлагается: не спам до %4%, "
                                "спам от %5%.\n"
                                "На этих письмах: спама поймано %6, не уверен %7; хороших писем в спам %8, "
                                "не уверен %9.\n"
                                "Эти цифры завышены: анализатор проверен на тех же письмах, на которых учился. "
                                "На новой почте ошибок будет больше.")
                     .arg(c.archivedSpam)
                     .arg(c.archivedGood)
                     .arg(c.mode == classify::AnalyzerMode::Statistical ? QStringLiteral("статистический")
                                                                         : QStringLiteral("классический"))
                     .arg(r.low)
                     .arg(r.high)
                     .arg(percent(r.spamCaught), percent(r.spamUnsure), percent(r.hamAsSpam), percent(r.hamUnsure));
    }
    lines << healthText(c.health);
    return lines.join(QLatin1Char('\n'));
}

} // namespace qv::ui
