/*
 * Packs and unpacks whole buffers with libbz2. Both functions give the library the complete input
 * at once and call it in a loop, moving the output pointer on by what each call produced and
 * enlarging the buffer when it is full. They end the stream before judging the result, so its
 * memory is released on failure too. Unpacking also enforces a size limit while it runs.
 */
#include "core/Bzip2.h"

#include <bzlib.h>

#include <algorithm>

namespace qv::core {

std::optional<QByteArray> bzip2Pack(QByteArrayView data, int blockSize)
{
    bz_stream stream{};
    // A block size outside 1 to 9 is moved to the nearest limit, so 0 packs as 1 and 20 as 9.
    if (BZ2_bzCompressInit(&stream, std::clamp(blockSize, 1, 9), 0, 0) != BZ_OK)
        return std::nullopt;
    QByteArray out;
    // One percent plus 600 bytes is the room libbz2 asks for in the worst case, so the doubling in
    // the loop is only a fallback.
    out.resize(data.size() + data.size() / 100 + 600);
    stream.next_in = const_cast<char *>(data.data());
    stream.avail_in = static_cast<unsigned>(data.size());
    qsizetype produced = 0;
    int rc = BZ_RUN_OK;
    do {
        if (produced == out.size())
            out.resize(out.size() * 2);
        stream.next_out = out.data() + produced;
        // avail_out is an unsigned int and the buffer size a qsizetype, so each call is offered at
        // most 1 GiB and larger buffers take several turns.
        stream.avail_out = static_cast<unsigned>(std::min<qsizetype>(out.size() - produced, 1 << 30));
        const unsigned before = stream.avail_out;
        rc = BZ2_bzCompress(&stream, BZ_FINISH);
        produced += before - stream.avail_out;
    } while (rc == BZ_FINISH_OK);
    BZ2_bzCompressEnd(&stream);
    if (rc != BZ_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<QByteArray> bzip2Unpack(QByteArrayView packed, qsizetype maxSize, UnpackError *error)
{
    const auto fail = [error](UnpackError why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // A negative limit acts as 0. The buffer is then empty and the first call already goes to the
    // probe byte.
    maxSize = std::max<qsizetype>(maxSize, 0);
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return fail(UnpackError::Damaged);
    QByteArray out;
    // First guess of four times the input, at least 4096 bytes, but within the limit: 100 packed
    // bytes start with 4096, or with 1000 if maxSize is 1000.
    out.resize(std::min(std::max<qsizetype>(packed.size() * 4, 4096), maxSize));
    stream.next_in = const_cast<char *>(packed.data());
    stream.avail_in = static_cast<unsigned>(packed.size());
    qsizetype produced = 0;
    bool tooLarge = false;
    int rc = BZ_OK;
    while (true) {
        if (produced == out.size() && out.size() < maxSize)
            out.resize(std::min(out.size() * 2, maxSize));
        // Full at the limit: one byte more tells a stream that ends here
        // from one that goes on, without room for more.
        char probe;
        const bool atLimit = produced == out.size();
        stream.next_out = atLimit ? &probe : out.data() + produced;
        stream.avail_out = atLimit ? 1u : static_cast<unsigned>(std::min<qsizetype>(out.size() - produced, 1 << 30));
        const unsigned before = stream.avail_out;
        rc = BZ2_bzDecompress(&stream);
        const unsigned made = before - stream.avail_out;
        // A byte landed in the probe, so the result is longer than maxSize. With no byte made, the
        // loop goes on until the stream ends or stalls.
        if (atLimit && made > 0) {
            tooLarge = true;
            break;
        }
        produced += made;
        if (rc != BZ_OK)
            break;
        // No input left and nothing produced means no further call can make progress. Truncated
        // data would loop forever without this exit.
        if (stream.avail_in == 0 && made == 0) {
            rc = BZ_UNEXPECTED_EOF; // input exhausted before the end of the stream
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    if (tooLarge)
        return fail(UnpackError::TooLarge);
    if (rc != BZ_STREAM_END)
        return fail(UnpackError::Damaged);
    out.resize(produced);
    return out;
}

} // namespace qv::core
