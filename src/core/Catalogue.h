#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>

namespace qv::core {

// The message catalogue: every text the program composes at run time, by
// constant name (msg_..., txt_..., ListHeaderTypeStrN, ViewHeaderTypeStrN).
// The built-in language is Russian (LANGID 1049); language files (*.lng in
// the data directory) replace the texts. Lookups are safe from any thread.
class Catalogue
{
public:
    static Catalogue &instance();

    // The text of `name` in the current language. A name the current language
    // file lacks falls back to the built-in text; an unknown name gives the
    // name itself.
    QString text(QStringView name) const;
    // The same, Windows-1251 (for texts that go into the log or into mail).
    QByteArray text1251(QStringView name) const;

    // Every constant name, in alphabetical order (155 names).
    static const QList<QString> &names();
    static QString builtInText(QStringView name);

    // Switches to the language of `lngPath` (empty: the built-in language).
    // Returns false (and keeps the current language) when the file cannot be
    // read; the reason is logged.
    bool load(const QString &lngPath);
    quint16 languageId() const;

private:
    Catalogue();
    mutable QReadWriteLock m_lock;
    QHash<QString, QString> m_texts;
    quint16 m_languageId;
};

// Shorthand for Catalogue::instance().text(name).
QString msg(QStringView name);

// "%s" and "%d" replaced once each, left to right, by `args`; a "%" inside an
// inserted value is never read as a placeholder.
QString formatCatalogue(const QString &format, const QStringList &args);

} // namespace qv::core
