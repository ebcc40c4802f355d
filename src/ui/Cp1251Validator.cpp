/*
 * Judges a text by its characters alone and never answers Intermediate, so an empty text is
 * Acceptable.
 */
#include "ui/Cp1251Validator.h"

#include "core/Cp1251.h"

namespace qv::ui {

Cp1251Validator::Cp1251Validator(QString refused, QObject *parent)
    : QValidator(parent)
    , m_refused(std::move(refused))
{
}

QValidator::State Cp1251Validator::validate(QString &input, int &) const
{
    for (const QChar c : std::as_const(input)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || m_refused.contains(c))
            return Invalid;
    }
    // A character outside the code page, such as "日", comes back different, so the comparison
    // fails.
    if (core::fromCp1251(core::toCp1251(input)) != input)
        return Invalid;
    return Acceptable;
}

} // namespace qv::ui
