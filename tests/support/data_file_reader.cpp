/*
 * Turns each index row's time span into a range of reference samples and compares that range with
 * the floats stored at the row's file offset. VerifyIndexAgainstFiles takes the rows in turn,
 * reads through ReadSamples and returns at the first disagreement. A tally per reference sample,
 * judged only after the last row, then finds overlaps and, on request, gaps.
 */
#include "support/data_file_reader.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "store/data_files.h"
#include "util/text.h"

namespace kel::test {

std::vector<float> ReadSamples(const std::string& path, int64_t offset, size_t count) {
    std::vector<float> out;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    in.seekg(offset);
    std::vector<unsigned char> bytes(count * 4);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read cut short by the end of the file still reports its bytes here; the division drops a
    // partial float, so 10 bytes give 2 samples.
    const size_t got = static_cast<size_t>(in.gcount()) / 4;
    for (size_t i = 0; i < got; ++i) {
        const uint32_t v = static_cast<uint32_t>(bytes[4 * i]) |
                           static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                           static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                           static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        float f;
        std::memcpy(&f, &v, 4);
        out.push_back(f);
    }
    return out;
}

std::string VerifyIndexAgainstFiles(const std::vector<IndexRow>& rows, const std::string& dataDir,
                                    const ReferenceSeries& reference, bool requireAll) {
    std::vector<int> covered(reference.samples.size(), 0);
    for (const IndexRow& row : rows) {
        const std::string where =
            FormatText("row (FOFF=%lld, TBEGIN=%.4f, TQTY=%.4f, CPATH=%s)",
                       static_cast<long long>(row.foff), row.tbegin, row.tqty, row.cpath.c_str());
        // A null TEND passes; one that is set may differ by a millisecond.
        if (row.tend && std::fabs(*row.tend - (row.tbegin + row.tqty)) > 1e-3)
            return where + ": TEND is not TBEGIN+TQTY";
        // With t0 = 100, sps = 50 and TBEGIN = 100.4, first is 20, so the row's data must start
        // with reference sample 20.
        const double first = (row.tbegin - reference.t0) * reference.sps;
        const long long k0 = std::llround(first);
        // SPS keeps 3 decimals: a row of the reference's channel counts at its real rate.
        const double rate =
            std::fabs(row.sps - reference.sps) <= 0.0005 + 1e-9 ? reference.sps : row.sps;
        const double count = row.tqty * rate;
        const long long n = std::llround(count);
        // Both deviations are in samples, not seconds, so the tolerance is a thousandth of a
        // sample at every rate.
        if (std::fabs(first - k0) > 1e-3 || std::fabs(count - n) > 1e-3)
            return where + ": does not cover whole samples";
        // This check also keeps the index k0 + j below within samples and covered.
        if (k0 < 0 || k0 + n > static_cast<long long>(reference.samples.size()))
            return where + ": claims samples that were never handed in";
        const std::vector<float> got =
            ReadSamples(FullPath(dataDir, row.cpath), row.foff, static_cast<size_t>(n));
        if (got.size() != static_cast<size_t>(n))
            return where + FormatText(": file holds %zu of %lld samples", got.size(), n);
        for (long long j = 0; j < n; ++j) {
            if (got[j] != reference.samples[k0 + j])
                return where + FormatText(": sample %lld is %g, expected %g", j, got[j],
                                          reference.samples[k0 + j]);
            ++covered[k0 + j];
        }
    }
    for (size_t k = 0; k < covered.size(); ++k) {
        if (covered[k] > 1)
            return FormatText("sample %zu is indexed %d times", k, covered[k]);
        if (requireAll && covered[k] == 0)
            return FormatText("sample %zu is not indexed", k);
    }
    return {};
}

} // namespace kel::test
