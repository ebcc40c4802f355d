/*
 * Reads one saved mail file, has it parsed and summarized, and prints the summary as a JSON object
 * or as labelled text lines. Control runs straight through one function: line ends are brought to
 * CR LF, TMailMessage2000 parses the bytes, summarizeMessage condenses the message, and the
 * summary's byte strings are decoded from Windows-1251 just before they are printed. The
 * registration object at the end ties that function to the command name.
 */
#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

QString text(const QByteArray &cp1251)
{
    return core::fromCp1251(cp1251);
}

// A server sends CR LF; a file saved on Linux has LF. Bare LFs become CR LF
// so that sizes and texts come out as the server's copy would give them.
QByteArray toCrLf(const QByteArray &raw)
{
    // With no LF there is nothing to change and the input is returned as it is. A CR standing
    // alone is kept.
    if (!raw.contains('\n'))
        return raw;
    QByteArray out;
    // Leaves room for one added CR per 32 bytes, so 3200 bytes reserve 3300. With shorter lines
    // append simply grows the buffer.
    out.reserve(raw.size() + raw.size() / 32);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // Only an LF without its CR gets one, so files with mixed line ends come out right and a
        // second pass changes nothing: A LF B CR LF becomes A CR LF B CR LF. The i == 0 test keeps
        // raw[i - 1] from reading before the start.
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            out.append('\r');
        out.append(raw[i]);
    }
    return out;
}

int runParse(Context &ctx)
{
    if (ctx.args().size() != 1)
        return ctx.usage(QStringLiteral("parse FILE [--json]"));
    const QString path = ctx.args().first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ctx.fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray raw = toCrLf(file.readAll());

    mail::TMailMessage2000 message;
    mail::MessageSummary s;
    // Parsing and summarizing share one try block, so a std::exception from either becomes a
    // failed command that names the file.
    try {
        message.ParseText(raw, true);
        s = mail::summarizeMessage(message);
    } catch (const std::exception &e) {
        return ctx.fail(QStringLiteral("cannot parse %1: %2").arg(path, QString::fromUtf8(e.what())));
    }

    // An invalid date is shown as an empty string; the Date text is printed beside it in either
    // case.
    const QString sentDate = s.SentDate.isValid() ? s.SentDate.toString(Qt::ISODate) : QString();
    if (ctx.json()) {
        QJsonArray to;
        for (const auto &address : s.To)
            to.append(text(address));
        QJsonArray attachments;
        for (const auto &a : s.Attachments) {
            // JSON numbers are doubles, which hold whole numbers exactly up to 2 to the power 53,
            // so the cast costs a size below that nothing.
            attachments.append(QJsonObject{{QStringLiteral("FileName"), text(a.FileName)},
                                           {QStringLiteral("ContentType"), text(a.ContentType)},
                                           {QStringLiteral("Size"), double(a.Size)},
                                           {QStringLiteral("ContentID"), text(a.ContentID)}});
        }
        QJsonArray warnings;
        for (const auto &w : s.Warnings)
            warnings.append(text(w));
        ctx.printJson(QJsonObject{
            {QStringLiteral("From"), text(s.From)},
            {QStringLiteral("SenderName"), text(s.SenderName)},
            {QStringLiteral("SenderAddress"), text(s.SenderAddress)},
            {QStringLiteral("To"), to},
            {QStringLiteral("Subject"), text(s.Subject)},
            {QStringLiteral("Date"), text(s.Date)},
            {QStringLiteral("SentDate"), sentDate},
            {QStringLiteral("Size"), double(s.Size)},
            {QStringLiteral("PlainText"), text(s.PlainText)},
            {QStringLiteral("HtmlText"), text(s.HtmlText)},
            {QStringLiteral("JudgedText"), text(s.JudgedText)},
            {QStringLiteral("Attachments"), attachments},
            {QStringLiteral("Warnings"), warnings},
        });
        return kOk;
    }
    QTextStream &out = ctx.out();
    QStringList to;
    for (const auto &address : s.To)
        to.append(text(address));
    out << "From: " << text(s.From) << '\n'
        << "SenderName: " << text(s.SenderName) << '\n'
        << "SenderAddress: " << text(s.SenderAddress) << '\n'
        << "To: " << to.join(QStringLiteral(", ")) << '\n'
        << "Subject: " << text(s.Subject) << '\n'
        << "Date: " << text(s.Date) << '\n'
        << "SentDate: " << sentDate << '\n'
        << "Size: " << s.Size << '\n';
    for (const auto &a : s.Attachments) {
        out << "Attachment: " << text(a.FileName) << " (" << text(a.ContentType) << ", " << a.Size << " bytes"
            << (a.ContentID.isEmpty() ? QString() : QStringLiteral(", ") + text(a.ContentID)) << ")\n";
    }
    for (const auto &w : s.Warnings)
        out << "Warning: " << text(w) << '\n';
    // These texts can run over many lines, so each starts below its label instead of beside it.
    out << "PlainText:\n" << text(s.PlainText) << '\n'
        << "HtmlText:\n" << text(s.HtmlText) << '\n'
        << "JudgedText:\n" << text(s.JudgedText) << '\n';
    return kOk;
}

// The synopsis is written out here and again in runParse; change both together.
const CommandRegistration registration(
    {QStringLiteral("parse"), QStringLiteral("parse FILE [--json]"),
     runParse});

} // namespace
} // namespace qv::cli
