/*
 * Turns a rule into its variable-length record and back, and builds two kinds of ready-made rule.
 * The record has no field tags and no total length, so write and read must go through the same
 * fields in the same order; a step added on one side only would shift everything after it, the
 * following records included. RecordWriter does no checks, so write tests the text lengths first,
 * while RecordReader checks the remaining bytes before each field.
 */
#include "store/TRule.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"

#include <QtEndian>

namespace qv::store {
namespace {

class RecordWriter
{
public:
    explicit RecordWriter(QByteArray &out) : m_out(out) {}
    void text(const QByteArray &t)
    {
        // The cast keeps 16 bits only: a text of 65536 bytes would get the length 0 and still be
        // appended, so sizes must be checked beforehand. A text of 300 bytes (0x012C) gets the
        // length bytes 2C 01.
        const auto n = static_cast<quint16>(t.size());
        m_out.append(static_cast<char>(n & 0xFF));
        m_out.append(static_cast<char>(n >> 8));
        m_out.append(t);
    }
    void byte(quint8 b) { m_out.append(static_cast<char>(b)); }
    void int32(qint32 v)
    {
        char buf[4];
        qToLittleEndian(v, buf);
        m_out.append(buf, 4);
    }

private:
    QByteArray &m_out;
};

// Reads field by field with a size check before each; the first failure
// sticks, so a record is read as a whole and judged once at the end.
class RecordReader
{
public:
    RecordReader(QByteArrayView data, qsizetype pos) : m_data(data), m_pos(pos) {}
    bool ok() const { return m_ok; }
    qsizetype pos() const { return m_pos; }

    QByteArray text()
    {
        if (!need(2))
            return {};
        const quint16 n = qFromLittleEndian<quint16>(m_data.data() + m_pos);
        m_pos += 2;
        if (n == 0)
            return {};
        if (!need(n))
            return {};
        QByteArrayView bytes = m_data.sliced(m_pos, n);
        m_pos += n;
        // The text ends at the first NUL byte, if any.
        const qsizetype nul = bytes.indexOf('\0');
        // The position has already passed all n bytes, so the next field starts at the right
        // place: a length of 5 with "ab", NUL, "cd" gives "ab" and still moves 5 bytes on.
        if (nul >= 0)
            bytes = bytes.first(nul);
        return bytes.toByteArray();
    }
    quint8 byte()
    {
        if (!need(1))
            return 0;
        return static_cast<quint8>(m_data[m_pos++]);
    }
    qint32 int32()
    {
        if (!need(4))
            return 0;
        const qint32 v = qFromLittleEndian<qint32>(m_data.data() + m_pos);
        m_pos += 4;
        return v;
    }

private:
    bool need(qsizetype n)
    {
        // Once a check has failed, smaller fields that would still fit are refused too, as they
        // would be read from the wrong place. Subtracting the position, rather than adding n to
        // it, avoids overflow.
        if (m_ok && m_data.size() - m_pos >= n)
            return true;
        m_ok = false;
        return false;
    }

    QByteArrayView m_data;
    qsizetype m_pos;
    bool m_ok = true;
};

} // namespace

TRule TRule::NewRule(int existingCount)
{
    TRule rule;
    rule.Name = core::toCp1251(core::formatCatalogue(core::msg(u"txt_NewRule"),
                                                     {QString::number(existingCount + 1)}));
    rule.Enabled = 1;
    // The member's default of 0 does not mean "no band", so the value has to be set.
    rule.Category = kCategoryNone;
    rule.HeaderEquals = 1;
    return rule;
}

TRule TRule::CodeWordRule(const QByteArray &codeWord)
{
    TRule rule;
    rule.Name = core::Catalogue::instance().text1251(u"txt_codeword");
    rule.Enabled = 1;
    rule.SubjectWords = codeWord;
    // The arrays count from 0, so this is condition 3, and Actions[0] below is action 1.
    rule.Conditions[2] = 1;
    rule.MarkChosen = 1;
    rule.MarkAsSpam = 0;
    rule.Actions[0] = 1;
    return rule;
}

QString TRule::oversizedField() const
{
    // All 11 texts in record order, so the first one that is too long is named. A text added to
    // the record must be added here as well, or its length could wrap in the writer. Exactly 65535
    // bytes still fit.
    const std::pair<const QByteArray *, const char *> texts[] = {
        {&Name, "Name"},
        {&FromAddresses, "FromAddresses"},
        {&ToAddresses, "ToAddresses"},
        {&SubjectWords, "SubjectWords"},
        {&TextWords, "TextWords"},
        {&Account, "Account"},
        {&Extensions, "Extensions"},
        {&ReplyMessage, "ReplyMessage"},
        {&HeaderName, "HeaderName"},
        {&HeaderText, "HeaderText"},
        {&Colour, "Colour"},
    };
    for (const auto &[text, name] : texts) {
        if (text->size() > kMaxTextLength)
            return QString::fromLatin1(name);
    }
    return {};
}

bool TRule::write(QByteArray &out, QString *error) const
{
    // Checked before the first append, which is what leaves out unchanged on failure.
    const QString tooLong = oversizedField();
    if (!tooLong.isEmpty()) {
        // The name itself may be the oversized text, so at most 80 bytes of it are shown.
        if (error)
            *error = QStringLiteral("the rule \"%1\": %2 is longer than %3 bytes")
                         .arg(core::fromCp1251(Name.left(80)), tooLong)
                         .arg(kMaxTextLength);
        return false;
    }
    RecordWriter w(out);
    w.text(Name);
    w.byte(Enabled);
    w.byte(AnyCondition);
    w.text(FromAddresses);
    w.byte(FromNegate);
    w.byte(FromAny);
    w.text(ToAddresses);
    w.byte(ToNegate);
    w.byte(ToAny);
    w.text(SubjectWords);
    w.byte(SubjectNegate);
    w.byte(SubjectAny);
    w.text(TextWords);
    w.byte(TextNegate);
    w.byte(TextAny);
    w.text(Account);
    w.int32(SizeKB);
    w.text(Extensions);
    w.byte(ExtNegate);
    w.byte(ExtAny);
    w.byte(Reserved);
    w.byte(Category);
    w.byte(MarkChosen);
    w.byte(MarkAsSpam);
    w.byte(AddSenderFlag);
    w.text(ReplyMessage);
    w.byte(ReplyTo);
    w.byte(Reserved2);
    w.text(HeaderName);
    w.text(HeaderText);
    w.byte(HeaderEquals);
    w.text(Colour);
    for (const quint8 c : Conditions)
        w.byte(c);
    for (const quint8 a : Actions)
        w.byte(a);
    return true;
}

bool TRule::read(QByteArrayView data, qsizetype &pos)
{
    RecordReader r(data, pos);
    // Read into a separate rule, so a record cut short cannot leave *this half changed.
    TRule rule;
    rule.Name = r.text();
    rule.Enabled = r.byte();
    rule.AnyCondition = r.byte();
    rule.FromAddresses = r.text();
    rule.FromNegate = r.byte();
    rule.FromAny = r.byte();
    rule.ToAddresses = r.text();
    rule.ToNegate = r.byte();
    rule.ToAny = r.byte();
    rule.SubjectWords = r.text();
    rule.SubjectNegate = r.byte();
    rule.SubjectAny = r.byte();
    rule.TextWords = r.text();
    rule.TextNegate = r.byte();
    rule.TextAny = r.byte();
    rule.Account = r.text();
    rule.SizeKB = r.int32();
    rule.Extensions = r.text();
    rule.ExtNegate = r.byte();
    rule.ExtAny = r.byte();
    rule.Reserved = r.byte();
    rule.Category = r.byte();
    rule.MarkChosen = r.byte();
    rule.MarkAsSpam = r.byte();
    rule.AddSenderFlag = r.byte();
    rule.ReplyMessage = r.text();
    rule.ReplyTo = r.byte();
    rule.Reserved2 = r.byte();
    rule.HeaderName = r.text();
    rule.HeaderText = r.text();
    rule.HeaderEquals = r.byte();
    rule.Colour = r.text();
    for (quint8 &c : rule.Conditions)
        c = r.byte();
    for (quint8 &a : rule.Actions)
        a = r.byte();
    if (!r.ok())
        return false;
    *this = std::move(rule);
    pos = r.pos();
    return true;
}

} // namespace qv::store
