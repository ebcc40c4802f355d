/*
 * Asks for one address or one wildcard pattern and leaves it for the caller to read with text().
 * The checked radio button decides which field counts: kindChanged enables that half of the dialog
 * and disables the other, and updateOk ties the OK button to the field that text() picks. Each
 * showing resets the fields and the choice in showEvent, so the caller must read text() before
 * showing the dialog again. The pattern can be tried on a sample address, which has no effect on
 * the result.
 */
#include "ui/TfrmAddAddress.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/MaskMatches.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

QLabel *label(const QString &text, const char *name, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    // The explanations are longer than the dialog is wide, so they must be able to wrap.
    l->setWordWrap(true);
    return l;
}

QLineEdit *field(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

TfrmAddAddress::TfrmAddAddress(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAddAddress"));
    setWindowTitle(QStringLiteral("Добавление адреса"));
    build();
}

void TfrmAddAddress::build()
{
    m_rbExact = new QRadioButton(QStringLiteral("Точный e-mail адрес"), this);
    m_rbExact->setObjectName(QStringLiteral("rbExact"));
    m_rbWildcard = new QRadioButton(QStringLiteral("&E-mail адрес с подстановочными символами"), this);
    m_rbWildcard->setObjectName(QStringLiteral("rbWildcard"));
    // The group makes the two buttons exclusive: checking one unchecks the other. Neither is
    // checked here; showEvent makes the first choice.
    auto *kinds = new QButtonGroup(this);
    kinds->addButton(m_rbExact);
    kinds->addButton(m_rbWildcard);

    QLabel *exactText =
        label(QStringLiteral("Введите e-mail адрес, который вы хотите добавить в белый список."), "lbExact", this);
    QLabel *exactExample = label(QStringLiteral("Например: ivan.petrov@example.ru"), "lbExactExample", this);
    m_edExact = field("edExact", this);
    // Holds the widgets that kindChanged switches together. A widget added to this half must also
    // be put in this list, or it stays enabled when the other kind is chosen.
    m_exactPart = {exactText, exactExample, m_edExact};

    QLabel *wildcardText = label(QStringLiteral("Введите e-mail адрес, который вы хотите добавить в белый список. "
                                                "Вы также можете использовать следующие подстановочные символы:"),
                                 "lbWildcard", this);
    QLabel *star = label(QStringLiteral("* - используется для замены любых знаков, включая пустой"), "lbStar", this);
    QLabel *question =
        label(QStringLiteral("? - используется для замены одного знака в адресе"), "lbQuestion", this);
    QLabel *wildcardExample = label(QStringLiteral("Например: *@example.ru"), "lbWildcardExample", this);
    m_edWildcard = field("edWildcard", this);
    QLabel *testText = label(QStringLiteral("Тестирование вашего адреса на заданное выражение:"), "lbTest", this);
    m_edTest = field("edTest", this);
    m_btnTest = new QPushButton(QStringLiteral("Протестировать"), this);
    m_btnTest->setObjectName(QStringLiteral("btnTest"));
    // Keeps Enter for the OK button, even while the focus is on this one.
    m_btnTest->setAutoDefault(false);
    m_wildcardPart = {wildcardText, star, question, wildcardExample, m_edWildcard, testText, m_edTest, m_btnTest};

    m_btnOK = new QPushButton(QStringLiteral("ОК"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_rbExact);
    auto *exact = new QVBoxLayout;
    exact->setContentsMargins(20, 0, 0, 0);
    for (QWidget *w : std::as_const(m_exactPart))
        exact->addWidget(w);
    layout->addLayout(exact);
    layout->addSpacing(6);
    layout->addWidget(m_rbWildcard);
    auto *wildcard = new QVBoxLayout;
    wildcard->setContentsMargins(20, 0, 0, 0);
    // m_wildcardPart cannot be walked here as m_exactPart was above, because the sample field and
    // its button share a row of their own.
    for (QWidget *w : QList<QWidget *>{wildcardText, star, question, wildcardExample, m_edWildcard, testText})
        wildcard->addWidget(w);
    auto *test = new QHBoxLayout;
    test->addWidget(m_edTest, 1);
    test->addWidget(m_btnTest);
    wildcard->addLayout(test);
    layout->addLayout(wildcard);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The height is asked for after the layout has been filled, so that it covers all the widgets.
    resize(420, sizeHint().height());

    // One connection is enough: the buttons exclude each other, so rbExact toggles on a switch in
    // either direction.
    connect(m_rbExact, &QRadioButton::toggled, this, &TfrmAddAddress::kindChanged);
    connect(m_edExact, &QLineEdit::textChanged, this, &TfrmAddAddress::updateOk);
    connect(m_edWildcard, &QLineEdit::textChanged, this, &TfrmAddAddress::updateOk);
    connect(m_btnTest, &QPushButton::clicked, this, &TfrmAddAddress::testPattern);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmAddAddress::showEvent(QShowEvent *event)
{
    m_edExact->clear();
    m_edWildcard->clear();
    m_edTest->clear();
    // If rbExact is already checked, as after a previous exact entry, this emits no toggled
    // signal. The direct kindChanged call below therefore sets the enabling, the focus and the OK
    // button in that case too.
    m_rbExact->setChecked(true);
    kindChanged();
    QDialog::showEvent(event);
}

// Accepting the dialog does not clear the fields, so the entry can still be read after exec has
// returned.
QString TfrmAddAddress::text() const
{
    return m_rbExact->isChecked() ? m_edExact->text() : m_edWildcard->text();
}

// The focus is set after the enabling, since a disabled field cannot take it. updateOk comes last
// because the switch changes which field text() reads: with an address in edExact and edWildcard
// empty, choosing the pattern disables OK.
void TfrmAddAddress::kindChanged()
{
    const bool exact = m_rbExact->isChecked();
    for (QWidget *w : std::as_const(m_exactPart))
        w->setEnabled(exact);
    for (QWidget *w : std::as_const(m_wildcardPart))
        w->setEnabled(!exact);
    (exact ? m_edExact : m_edWildcard)->setFocus();
    updateOk();
}

void TfrmAddAddress::updateOk()
{
    m_btnOK->setEnabled(!text().trimmed().isEmpty());
}

void TfrmAddAddress::testPattern()
{
    const bool matches = store::MaskMatches(core::toCp1251(m_edTest->text()), core::toCp1251(m_edWildcard->text()));
    QMessageBox::information(this, core::msg(u"msg_Information"),
                             core::msg(matches ? u"msg_MatchOk" : u"msg_MatchBad"));
}

} // namespace qv::ui
