#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

namespace qv::core {

// One language the program can switch to: the built-in one (id 1049, empty
// path) or a language file.
struct LanguageInfo
{
    quint16 id = 0;
    QString name;
    QString path; // empty for the built-in language
};

// The message catalogue: every text the program composes at run time, by
// constant name (msg_..., txt_..., ListHeaderTypeStrN, ViewHeaderTypeStrN).
// The built-in language is Russian (LANGID 1049); language files (*.lng in
// the data directory) replace the texts. Lookups are safe from any thread;
// a language switch replaces all texts at once.
class Catalogue : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kBuiltInLanguageId = 1049;
    // Language files larger than this are refused as damaged.
    static constexpr qint64 kMaxLanguageFileSize = 1 << 20;

    static Catalogue &instance();

    // The text of `name` in the current language. A name the current language
    // file lacks falls back to the built-in text; an unknown name gives the
    // name itself.
    QString text(QStringView name) const;
    // The same, Windows-1251 (for texts that go into the log or into mail).
    QByteArray text1251(QStringView name) const;

    // Every constant name, in alphabetical order (155 names).
    static const QList<QString> &names();
    static bool isName(QStringView name);
    static QString builtInText(QStringView name);

    // Switches to the language of `lngPath` (empty: the built-in language).
    // Returns false (and keeps the current language) when the file cannot be
    // read or has no language header; the reason is logged. Lines of a file
    // that cannot be understood are logged and skipped.
    bool load(const QString &lngPath);
    // Switches to the language with identifier `id`, looked up among the
    // language files of `directory` (as availableLanguages). 1049, or
    // an id no file carries, selects the built-in language; the latter returns
    // false.
    bool loadLanguageId(quint16 id, const QString &directory = {});
    quint16 languageId() const;
    // The file of the current language; empty for the built-in one.
    QString languagePath() const;

Q_SIGNALS:
    // After every load: windows rebuild the texts they compose.
    void languageChanged();

private:
    Catalogue();
    struct Entry
    {
        QString text;
        QByteArray text1251;
    };
    mutable QReadWriteLock m_lock;
    QHash<QString, Entry> m_texts;
    quint16 m_languageId = kBuiltInLanguageId;
    QString m_languagePath;
};

// Shorthand for Catalogue::instance().text(name).
QString msg(QStringView name);

// "%s" and "%d" replaced once each, left to right, by `args`; a "%" inside an
// inserted value is never read as a placeholder. Placeholders beyond the
// arguments and any other "%" stay as they are.
QString formatCatalogue(const QString &format, const QStringList &args);
// The same on Windows-1251 bytes.
QByteArray formatCatalogue1251(QByteArrayView format, const QList<QByteArray> &args);

// The header of a language file: its identifier and name. False when the file
// cannot be read or carries no [Language] section with a valid Id.
bool readLanguageHeader(const QString &lngPath, LanguageInfo &info, QString *error = nullptr);

// The built-in language (named by txt_LangInternal in the current language)
// followed by every *.lng file of `directory` whose header is valid, ordered by
// file name. Without a directory: the data directory's files, then those of
// the program directory.
QList<LanguageInfo> availableLanguages(const QString &directory = {});

} // namespace qv::core
