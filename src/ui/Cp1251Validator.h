#pragma once

#include <QString>
#include <QValidator>

namespace qv::ui {

// Accepts a text only when every character survives the trip to
// Windows-1251 and back, is not a control character and is not one of
// `refused`. A refused keystroke or paste leaves the box as it was: texts
// typed into the boxes become Windows-1251 records, where a missing
// character would silently turn into '?'.
class Cp1251Validator : public QValidator
{
public:
    explicit Cp1251Validator(QString refused, QObject *parent = nullptr);
    State validate(QString &input, int &position) const override;

private:
    QString m_refused;
};

} // namespace qv::ui
