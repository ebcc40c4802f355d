// fuzz-libs: qv_proxy
// IMAP byte streams from peers we do not control: a server's replies through
// the reply scanner, and a mail client's commands through the proxy's command
// assembler and stream watcher. The first input byte sets the chunk size, so
// the fuzzer also explores how the stream is cut. Any input must end without
// a fault, with every response and literal inside the data fed, and the
// assembler within its bounds.
#include "mail/TIMAP2005.h"
#include "proxy/ImapClientStreamWatcher.h"
#include "proxy/ImapCommandAssembler.h"

#include <cstdint>
#include <cstdlib>

namespace {

void scanReplies(QByteArrayView stream, qsizetype chunk)
{
    using qv::mail::ImapReplyScanner;
    ImapReplyScanner scanner;
    scanner.reset(ImapReplyScanner::Mode::TaggedOrContinuation, "a0001");
    qsizetype fed = 0;
    while (fed < stream.size() && !scanner.feed(stream.sliced(fed, qMin(chunk, stream.size() - fed))))
        fed += chunk;
    const qsizetype total = qMin(stream.size(), fed + chunk);
    qsizetype previousEnd = 0;
    for (const ImapReplyScanner::Response &response : scanner.responses()) {
        if (response.begin < previousEnd || response.end < response.begin || response.end > total)
            std::abort();
        for (const auto &[begin, end] : response.literals) {
            if (begin < response.begin || end < begin || end > response.end)
                std::abort();
        }
        previousEnd = response.end;
    }
}

void assembleCommands(QByteArrayView stream, qsizetype chunk)
{
    using qv::proxy::ImapCommandAssembler;
    using Status = ImapCommandAssembler::Status;
    ImapCommandAssembler assembler;
    qv::proxy::ImapClientStreamWatcher watcher;
    qsizetype at = 0;
    while (at < stream.size()) {
        const QByteArrayView piece = stream.sliced(at, qMin(chunk, stream.size() - at));
        qsizetype used = -1;
        const Status status = assembler.feed(piece, &used);
        if (used < 0 || used > piece.size())
            std::abort();
        qsizetype end = -1;
        watcher.feed(piece.first(used), &end);
        if (end < 0 || end > used)
            std::abort();
        at += used;
        if (status == Status::Complete) {
            for (const QByteArray &arg : assembler.take().args) {
                if (arg.size() > ImapCommandAssembler::kMaxLine + ImapCommandAssembler::kMaxLiteral)
                    std::abort();
            }
        } else if (status != Status::NeedMore && status != Status::NeedContinuation) {
            return; // the session cuts such a client off
        } else if (used == 0) {
            std::abort(); // nothing taken and nothing finished: a session would spin
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    scanReplies(stream, chunk);
    assembleCommands(stream, chunk);
    (void)qv::mail::ImapLiteralAnnouncement(stream);
    return 0;
}
