/*
 * Holds the texts of the user interface by name and replaces them from language files. A built-in
 * table supplies the set of names and the fallback texts; a file may override known names but
 * cannot add new ones. One parser serves both full loading and the quick header scan that lists
 * the languages. The shared table is guarded by a read-write lock: lookups read under it, and a
 * load prepares a complete new table first and then swaps it in, so readers see the old language
 * or the new one, not a mixture.
 */
#include "core/Catalogue.h"

#include "core/CatalogueBuiltIn.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/TLogSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace qv::core {
namespace {

// The list keeps the order of the compiled table, which the hash does not; the hash answers
// lookups.
struct BuiltIn
{
    QList<QString> names;
    QHash<QString, QString> texts;
};

const BuiltIn &builtIn()
{
    // Built once on first use, and thread-safe as a function-local static. It is constant
    // afterwards, so the static lookups below need no lock.
    static const BuiltIn table = [] {
        BuiltIn t;
        t.names.reserve(builtin::kCatalogueTextCount);
        for (int i = 0; i < builtin::kCatalogueTextCount; ++i) {
            const QString name = QString::fromLatin1(builtin::kCatalogueTexts[i].name);
            t.names.append(name);
            t.texts.insert(name, QString::fromUtf8(builtin::kCatalogueTexts[i].text));
        }
        return t;
    }();
    return table;
}

// "\r", "\n", "\t" and "\\" stand for themselves; any other backslash is
// literal, so a translator's stray backslash survives.
QString unescape(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has no partner and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[i + 1];
        if (next == QLatin1Char('r'))
            out.append(QLatin1Char('\r'));
        else if (next == QLatin1Char('n'))
            out.append(QLatin1Char('\n'));
        else if (next == QLatin1Char('t'))
            out.append(QLatin1Char('\t'));
        else if (next == QLatin1Char('\\'))
            out.append(QLatin1Char('\\'));
        else {
            // The unknown pair is kept whole, so `a\qb` comes out unchanged.
            out.append(c);
            out.append(next);
        }
        // Skips the second character of the pair. Otherwise the second backslash of `\\n` would be
        // read again as the start of `\n`.
        ++i;
    }
    return out;
}

// `hasId` is kept apart from the id because a file counts as a language file only if its
// [Language] section gave one.
struct ParsedFile
{
    LanguageInfo info;
    bool hasId = false;
    QHash<QString, QString> texts;
};

// Reads a language file. `headerOnly` stops after the [Language] section.
bool parseLanguageFile(const QString &path, ParsedFile &parsed, bool headerOnly, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open: ") + file.errorString());
    // Checked before reading, so an oversized file is not pulled into memory.
    if (file.size() > Catalogue::kMaxLanguageFileSize)
        return fail(QStringLiteral("file too large (%1 bytes)").arg(file.size()));
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder.decode(bytes);
    // Bad UTF-8 rejects the file as a whole, so no half-decoded texts reach the table.
    if (decoder.hasError())
        return fail(QStringLiteral("not valid UTF-8"));

    // Earlier failures leave `parsed` alone, while later ones can leave it partly filled, so
    // callers use it only after true.
    parsed = ParsedFile{};
    parsed.info.path = path;
    enum class Section { None, Language, Texts, Other } section = Section::None;
    const QList<QStringView> lines = QStringView(content).split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A byte order mark still present would stop the first line from being recognised as a
        // section title.
        if (n == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QStringView title = trimmed.mid(1, trimmed.size() - 2).trimmed();
            if (title.compare(QLatin1String("Language"), Qt::CaseInsensitive) == 0) {
                section = Section::Language;
            } else {
                // The header scan stops only once an Id was found, so a [Language] section that
                // follows other sections is still reached.
                if (headerOnly && parsed.hasId)
                    break;
                section = title.compare(QLatin1String("Texts"), Qt::CaseInsensitive) == 0 ? Section::Texts
                                                                                          : Section::Other;
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Also catches a line that starts with "=", which has no name. The header scan stays quiet
        // about it, so listing languages does not fill the log.
        if (eq <= 0) {
            if (!headerOnly)
                logText(QStringLiteral("Language file \"%1\", line %2: no name=text, skipped").arg(path).arg(n + 1));
            continue;
        }
        const QString key = line.left(eq).trimmed().toString();
        // The text is taken verbatim after the "=": spaces at either end are
        // part of it (captions that a number follows end with a blank).
        const QStringView value = line.mid(eq + 1);
        switch (section) {
        case Section::Language:
            if (key.compare(QLatin1String("Id"), Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const uint id = value.trimmed().toUInt(&ok);
                // The id has to fit a quint16 and 0 is refused, so 1 to 65535 pass. A bad Id fails
                // the file, unlike a bad text line, which is only skipped.
                if (!ok || id == 0 || id > 0xFFFF)
                    return fail(QStringLiteral("line %1: bad language Id").arg(n + 1));
                parsed.info.id = quint16(id);
                parsed.hasId = true;
            } else if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
                parsed.info.name = value.trimmed().toString();
            }
            break;
        case Section::Texts:
            if (headerOnly)
                break;
            // Only built-in names are accepted, so a misspelt name shows up in the log and its
            // text stays the built-in one.
            if (!Catalogue::isName(key)) {
                logText(QStringLiteral("Language file \"%1\", line %2: unknown name \"%3\", skipped")
                            .arg(path)
                            .arg(n + 1)
                            .arg(key));
                break;
            }
            // insert() replaces, so the last of several lines with the same name wins.
            parsed.texts.insert(key, unescape(value));
            break;
        case Section::None:
        case Section::Other:
            break;
        }
    }
    if (!parsed.hasId)
        return fail(QStringLiteral("no [Language] section with an Id"));
    // A nameless language is listed under its file name without the last suffix: "my.lang.lng"
    // gives "my.lang".
    if (parsed.info.name.isEmpty())
        parsed.info.name = QFileInfo(path).completeBaseName();
    return true;
}

} // namespace

// Starts with the built-in texts, so lookups work before any language is loaded. Each text is kept
// in both encodings, which spares text1251() a conversion per call.
Catalogue::Catalogue()
{
    const BuiltIn &table = builtIn();
    m_texts.reserve(table.names.size());
    for (const QString &name : table.names) {
        const QString text = table.texts.value(name);
        m_texts.insert(name, Entry{text, toCp1251(text)});
    }
}

Catalogue &Catalogue::instance()
{
    static Catalogue catalogue;
    return catalogue;
}

// An unknown name comes back as its own text, so a missing entry is visible on screen and not
// blank. The result is a copy, valid after the lock is released even if the language changes.
QString Catalogue::text(QStringView name) const
{
    QReadLocker lock(&m_lock);
    const auto it = m_texts.constFind(name.toString());
    return it == m_texts.cend() ? name.toString() : it->text;
}

QByteArray Catalogue::text1251(QStringView name) const
{
    QReadLocker lock(&m_lock);
    const auto it = m_texts.constFind(name.toString());
    return it == m_texts.cend() ? toCp1251(name) : it->text1251;
}

// The reference is to the constant built-in table, so it stays valid across language changes.
const QList<QString> &Catalogue::names()
{
    return builtIn().names;
}

bool Catalogue::isName(QStringView name)
{
    return builtIn().texts.contains(name.toString());
}

QString Catalogue::builtInText(QStringView name)
{
    return builtIn().texts.value(name.toString(), name.toString());
}

// An empty path restores the built-in texts. When the file cannot be parsed, false is returned
// before anything is changed and no signal is sent.
bool Catalogue::load(const QString &lngPath)
{
    QHash<QString, Entry> texts;
    quint16 id = kBuiltInLanguageId;
    ParsedFile parsed;
    if (!lngPath.isEmpty()) {
        QString error;
        if (!parseLanguageFile(lngPath, parsed, false, &error)) {
            logText(QStringLiteral("error: load language file \"%1\": %2").arg(lngPath, error));
            return false;
        }
        id = parsed.info.id;
    }
    const BuiltIn &table = builtIn();
    texts.reserve(table.names.size());
    for (const QString &name : table.names) {
        // A name the file lacks gets the built-in text, so a partial translation still gives a
        // full table. With an empty path `parsed` has no texts and each name falls back this way.
        const QString text = parsed.texts.value(name, table.texts.value(name));
        texts.insert(name, Entry{text, toCp1251(text)});
    }
    {
        // The lock covers only the swap and two assignments; parsing and conversion are done
        // before it. The old table ends up in the local variable and is freed after the lock is
        // gone.
        QWriteLocker lock(&m_lock);
        m_texts.swap(texts);
        m_languageId = id;
        m_languagePath = lngPath;
    }
    // Sent after the lock is released, because directly connected slots are likely to look texts
    // up, and that would block on a write lock held by the same thread.
    Q_EMIT languageChanged();
    return true;
}

// Returns false when the wanted language could not be used, though the built-in texts are loaded
// by then, so the catalogue is usable either way.
bool Catalogue::loadLanguageId(quint16 id, const QString &directory)
{
    if (id != kBuiltInLanguageId) {
        const QList<LanguageInfo> languages = availableLanguages(directory);
        for (const LanguageInfo &language : languages) {
            // Several files may carry the same id; if one fails to load the next is tried. The
            // empty path marks the built-in entry of the list, which load() would accept as a
            // request for the built-in texts.
            if (language.id == id && !language.path.isEmpty() && load(language.path))
                return true;
        }
        logText(QStringLiteral("Language %1 not found, the built-in language is used").arg(id));
        load(QString());
        return false;
    }
    return load(QString());
}

quint16 Catalogue::languageId() const
{
    QReadLocker lock(&m_lock);
    return m_languageId;
}

QString Catalogue::languagePath() const
{
    QReadLocker lock(&m_lock);
    return m_languagePath;
}

QString msg(QStringView name)
{
    return Catalogue::instance().text(name);
}

// Fills %s and %d alike, in order, with ready-made strings. Surplus arguments are ignored and
// surplus placeholders stay visible: "%s of %d" with only "3" gives "3 of %d".
QString formatCatalogue(const QString &format, const QStringList &args)
{
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%') && i + 1 < format.size() && next < args.size()
            && (format[i + 1] == QLatin1Char('s') || format[i + 1] == QLatin1Char('d'))) {
            // The argument goes straight to the output and is not scanned, so a "%s" inside it is
            // not filled by the next one.
            out.append(args[next++]);
            ++i;
            continue;
        }
        out.append(c);
    }
    return out;
}

// The same rules on bytes. Arguments must already be in Windows-1251, as they are copied in
// without conversion.
QByteArray formatCatalogue1251(QByteArrayView format, const QList<QByteArray> &args)
{
    QByteArray out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size() && next < args.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
            out.append(args[next++]);
            ++i;
            continue;
        }
        out.append(c);
    }
    return out;
}

// `info` is assigned only on success, so a failed call leaves the caller's value unchanged.
bool readLanguageHeader(const QString &lngPath, LanguageInfo &info, QString *error)
{
    ParsedFile parsed;
    if (!parseLanguageFile(lngPath, parsed, true, error))
        return false;
    info = parsed.info;
    return true;
}

// The built-in language always comes first, with an empty path, so the list is never empty. Files
// follow by folder and then by name, which also decides which of two files with the same id
// loadLanguageId() tries first.
QList<LanguageInfo> availableLanguages(const QString &directory)
{
    QList<LanguageInfo> languages;
    languages.append(LanguageInfo{Catalogue::kBuiltInLanguageId, msg(u"txt_LangInternal"), QString()});
    // Without an explicit folder: the data directory, then the program
    // directory (where the shipped files are) when the two differ; a file
    // name found in the first hides the same name in the second.
    QStringList folders;
    if (!directory.isEmpty()) {
        folders.append(directory);
    } else {
        folders.append(DataDir::path());
        // applicationDirPath() needs an application object; without one only the data directory is
        // searched.
        if (QCoreApplication::instance()) {
            const QString programDir = QCoreApplication::applicationDirPath();
            // Canonical paths resolve links, so one folder reached by two names is not searched
            // twice.
            if (QFileInfo(programDir).canonicalFilePath() != QFileInfo(folders.first()).canonicalFilePath())
                folders.append(programDir);
        }
    }
    QSet<QString> seen;
    for (const QString &folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            if (seen.contains(file.fileName()))
                continue;
            // Marked before the header is read, so a damaged file in the first folder still hides
            // its namesake in the second.
            seen.insert(file.fileName());
            LanguageInfo info;
            QString error;
            // A file that fails here is logged and left out, and the scan goes on with the others.
            if (readLanguageHeader(file.absoluteFilePath(), info, &error))
                languages.append(info);
            else
                logText(QStringLiteral("Language file \"%1\" ignored: %2").arg(file.absoluteFilePath(), error));
        }
    }
    return languages;
}

} // namespace qv::core
