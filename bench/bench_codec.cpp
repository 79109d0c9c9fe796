// In-process codec figures over a list of files: our compressor at each level (size, speed), our decoder's
// throughput on its output, and zlib inflate and libdeflate on a gzip -9 stream of the same bytes. Times are
// processor time.
// Usage: bench_codec LISTFILE [LEVEL...]   (LISTFILE: one path a line, '#' lines ignored)
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <time.h>
#include <fstream>
#include <string>
#include <vector>

#include <memory>

#include "archive/extract.h"
#include "tools/compressor.h"

namespace {

const int kDecodeRuns = 7;

// Processor time of this process: the machine is shared, so wall time says little.
double now() {
    return (double)clock() / CLOCKS_PER_SEC;
}

bool read_file(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
    fclose(f);
    return true;
}

// The setup's driver over ARCHIVE in memory, every entry written (to nothing but its checksum) as mksetup
// test writes it. Returns the number of entries whose checksum matched, or -1.
bool want_all(void*, const char*) { return true; }
void* no_file(void* context, const char*) { return context; }
uint32_t write_nothing(void*, void*, const uint8_t*, uint32_t count) { return count; }
int close_nothing(void*, void*) { return 0; }
void discard_nothing(void*, const char*) {}
int keep_nothing(void*, const char*, const FileHeader*) { return 0; }
void count_good(void* context, const EntryReport* report) {
    if (report->problems == 0)
        ++*(int*)context;
}

int decode_all(const std::vector<uint8_t>& archive) {
    int good = 0;
    ExtractSink sink = {};
    sink.context = &good;
    sink.wanted = want_all;
    sink.create = no_file;
    sink.write = write_nothing;
    sink.close = close_nothing;
    sink.discard = discard_nothing;
    sink.keep = keep_nothing;
    sink.report = count_good;
    MemoryFile file = {archive.data(), (uint32_t)archive.size(), 0};
    std::unique_ptr<ExtractRun> run(new ExtractRun());
    run->source = memory_source(&file);
    run->sink = &sink;
    run->folder_length = 28;
    return extract_entries(run.get()) == EXTRACT_NO_ARCHIVE ? -1 : good;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_codec LISTFILE [LEVEL...]\n");
        return 2;
    }
    std::vector<ArchiveInput> inputs;
    std::vector<uint8_t> all;
    std::ifstream list(argv[1]);
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        ArchiveInput in;
        if (!read_file(line, &in.data)) {
            fprintf(stderr, "bench_codec: %s: missing, left out\n", line.c_str());
            continue;
        }
        in.name = line.substr(line.rfind('/') + 1);
        in.dos_time = 0x30C96000u;
        in.attributes = 0x20;
        all.insert(all.end(), in.data.begin(), in.data.end());
        inputs.push_back(std::move(in));
    }
    const double mb = all.size() / 1e6;
    printf("input %zu files %zu bytes\n", inputs.size(), all.size());

    std::vector<int> levels;
    for (int i = 2; i < argc; i++) levels.push_back(atoi(argv[i]));
    if (levels.empty()) levels = {1, 2, 3};
    for (int level : levels) {
        CompressOptions options;
        options.level = level;
        std::vector<uint8_t> archive;
        std::string error;
        double t0 = now();
        CompressStats stats;
        if (build_archive(inputs, options, &archive, &stats, &error) != 0) {
            fprintf(stderr, "bench_codec: %s\n", error.c_str());
            return 1;
        }
        double t1 = now();
        // The fastest of a few decodes: one takes a tenth of a second, which the shared machine disturbs.
        int good = -1;
        double decode = 1e9;
        for (int run = 0; run < kDecodeRuns; run++) {
            double start = now();
            good = decode_all(archive);
            double took = now() - start;
            if (took < decode) decode = took;
        }
        printf("ours level %d: %zu bytes, compress %.2f s (%.2f MB/s), decode %.3f s (%.1f MB/s, best of %d), "
               "%d/%zu entries OK\n",
               level, archive.size(), t1 - t0, mb / (t1 - t0), decode, mb / decode, kDecodeRuns, good,
               inputs.size());
        uint64_t kinds[6] = {};
        for (int s = 0; s < MAIN_SYMBOLS; s++)
            kinds[s < 256 ? 0 : s == 256 ? 1 : s <= 260 ? 2 : s <= 268 ? 3 : s == 269 ? 4 : 5] += stats.main_symbols[s];
        printf("  symbols: %llu literals, %llu repeats, %llu recent-distance, %llu short, %llu length codes; "
               "%u table blocks\n",
               (unsigned long long)kinds[0], (unsigned long long)kinds[1], (unsigned long long)kinds[2],
               (unsigned long long)kinds[3], (unsigned long long)kinds[5], stats.table_blocks);
    }

    // gzip -9 stream of the same bytes, then inflate by zlib and by libdeflate (both check the CRC-32).
    z_stream zs = {};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> gz(deflateBound(&zs, all.size()));
    zs.next_in = all.data();
    zs.avail_in = (uInt)all.size();
    zs.next_out = gz.data();
    zs.avail_out = (uInt)gz.size();
    deflate(&zs, Z_FINISH);
    gz.resize(zs.total_out);
    deflateEnd(&zs);

    std::vector<uint8_t> out(all.size());
    double t0 = now();
    z_stream is = {};
    inflateInit2(&is, 16 + MAX_WBITS);
    is.next_in = gz.data();
    is.avail_in = (uInt)gz.size();
    is.next_out = out.data();
    is.avail_out = (uInt)out.size();
    int rc = inflate(&is, Z_FINISH);
    inflateEnd(&is);
    double t1 = now();
    printf("zlib inflate: %zu bytes in, %.3f s (%.1f MB/s), %s\n", gz.size(), t1 - t0, mb / (t1 - t0),
           rc == Z_STREAM_END && out == all ? "OK" : "FAILED");

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    t0 = now();
    enum libdeflate_result r = libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), &got);
    t1 = now();
    libdeflate_free_decompressor(d);
    printf("libdeflate: %zu bytes in, %.3f s (%.1f MB/s), %s\n", gz.size(), t1 - t0, mb / (t1 - t0),
           r == LIBDEFLATE_SUCCESS && got == all.size() && out == all ? "OK" : "FAILED");
    return 0;
}
