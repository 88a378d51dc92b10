// Any bytes as a firmware package file: the reader either refuses it or hands
// out only what lies inside the file. Every partition of an opened package is
// walked, read in uneven pieces, found, checksummed and its signature and body
// read; nothing may come back longer than the partition or the file.

#include <fwz.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void exercise(const char *path, int flags, uint64_t fileSize)
{
    fwz_t *h = fwz_open(path, flags);
    if (!h)
        return;
    check(fwz_body_size(h) <= fileSize);
    check(fwz_count(h) >= 1 && fwz_count(h) <= FWZ_MAX_PARTITIONS);
    std::vector<unsigned char> buffer(4099);
    uint64_t size = 0;
    uint32_t crc = 0;
    uint32_t hwid = 0;
    for (uint32_t tag; (tag = fwz_next(h, &size, &crc, &hwid)) != FWZ_END;) {
        check(size <= fileSize);
        uint64_t total = 0;
        for (uint64_t n; (n = fwz_read(h, buffer.data(), 1 + total % 4098)) > 0;)
            total += n;
        check(total == size);
        check(tag != FWZ_END);
    }
    check(hwid == fwz_hwid(h));
    for (int i = 0; i < fwz_count(h); ++i) {
        fwz_partition p;
        check(fwz_partition_at(h, i, &p) == 0);
        check(p.offset <= fileSize && p.size <= fileSize - p.offset);
        fwz_check_partition_crc(h, i);
        if (fwz_find(h, p.tag, p.hwid, 0, nullptr) == 0)
            fwz_compute_data_crc(h);
    }
    fwz_check_crc(h);
    uint8_t key[FWZ_SIGNATURE_KEY_SIZE];
    uint8_t sig[FWZ_SIGNATURE_SIZE];
    fwz_signature(h, key, sig);
    for (uint64_t offset = 0; offset < fwz_body_size(h);) {
        const uint64_t n = fwz_read_body(h, offset, buffer.data(), buffer.size());
        check(n > 0 && n <= buffer.size());
        offset += n;
    }
    fwz_close(h);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader takes a file name: the input lives in a memory file.
    static const int fd = memfd_create("fuzz_fwz", 0);
    static char path[64];
    if (fd < 0)
        std::abort();
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    exercise(path, 0, size);
    exercise(path, FWZ_OPEN_NO_HEADER_CRC, size);
    return 0;
}
