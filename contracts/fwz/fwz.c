/*
 * fwz reader and writer.
 *
 * The reader takes nothing from the file on trust: fwz_open() reads the header
 * and the table into memory and checks every field against the file's real
 * size before anything else looks at them (see check_structure()). After that
 * every read is bounded by a partition that is known to lie inside the file, so
 * the later functions only need to guard against the file changing or failing
 * underneath them, which shows as a short read.
 */

#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include "fwz.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#define FWZ_MAGIC "CFWZ"
#define FWZ_SIGNATURE_MAGIC "CFZS"
#define FWZ_FORMAT 1u
/* Byte layout as read and written below: magic at 0, format at 4, header size at 6, HWID at 8,
   partition count at 12, body size at 16, reserved zeros from 24 to 35, header checksum at 36. */
#define FWZ_HEADER_SIZE 40u
/* A table row holds the tag at 0, HWID at 4, offset at 8, size at 16, data checksum at 24 and a
   reserved zero word at 28. */
#define FWZ_ENTRY_SIZE 32u
/* Magic, public key and signature: 4 + 32 + 64 = 100 bytes. */
#define FWZ_TRAILER_SIZE (4u + FWZ_SIGNATURE_KEY_SIZE + FWZ_SIGNATURE_SIZE)
#define FWZ_CHUNK 65536u

/* An opened package. The table is kept in parsed form, while partition data stays in the file and
   is fetched through `file` on request. In a handle that fwz_open_error() returned, `count` lies
   between 1 and FWZ_MAX_PARTITIONS. */
struct fwz {
    FILE *file;
    uint32_t hwid;
    int count;
    /* Header, table and data together, without the trailer. Opening refuses a value above the
       file's size, so an offset inside the body also fits off_t. */
    uint64_t body_size;
    uint32_t header_crc;
    fwz_partition parts[FWZ_MAX_PARTITIONS];
    /* 1 once a trailer was found; `key` and `signature` carry data only then. */
    int signed_package;
    uint8_t key[FWZ_SIGNATURE_KEY_SIZE];
    uint8_t signature[FWZ_SIGNATURE_SIZE];
    int current;      /* index of the current partition, -1 before the first */
    uint64_t position; /* read position inside the current partition */
    /* Written by failing operations and not cleared by later successes, so it has meaning only
       after a call has reported failure. */
    fwz_error error;
};

/* ---- little-endian fields ---- */

static uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t get32(const uint8_t *p)
{
    /* Each byte is widened before its shift: a plain uint8_t promotes to signed int, and shifting
       0x80 or more left by 24 would overflow it. */
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t get64(const uint8_t *p)
{
    return (uint64_t)get32(p) | ((uint64_t)get32(p + 4) << 32);
}

static void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)v);
    put32(p + 4, (uint32_t)(v >> 32));
}

/* zlib's length type is 32 bits wide; feed it in pieces. */
static uint32_t crc_update(uint32_t crc, const uint8_t *data, size_t size)
{
    /* A size of 3 GiB goes through as three pieces of 0x40000000 bytes. A size of 0 returns `crc`
       unchanged without touching `data`, so a null pointer never reaches crc32(), where it would
       restart the checksum. */
    while (size > 0) {
        const uInt piece = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = (uint32_t)crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return crc;
}

/* A null `error` is accepted, which lets fwz_open() share the code of fwz_open_error() without
   asking for details. */
static void set_error(fwz_error *error, fwz_status status, int partition)
{
    if (error) {
        error->status = status;
        error->partition = partition;
    }
}

/* Succeeds only when all `size` bytes arrive; a short read counts as a failure, so callers never
   parse a partly filled buffer. */
static int read_exact_at(FILE *file, uint64_t offset, void *buffer, size_t size)
{
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0)
        return -1;
    return fread(buffer, 1, size, file) == size ? 0 : -1;
}

/* The header checksum covers the header up to the checksum field and the table. */
static uint32_t header_crc_of(const uint8_t *header, const uint8_t *table, size_t table_size)
{
    /* Reader and writer both come through here, so they agree on the coverage: header bytes 0 to
       35, then the rows in use. Leaving out bytes 36 to 39 lets the writer store the result there
       afterwards. */
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    crc = crc_update(crc, header, FWZ_HEADER_SIZE - 4);
    return crc_update(crc, table, table_size);
}

/* ---- opening ---- */

static fwz_status check_structure(fwz_t *h, const uint8_t *header, const uint8_t *table, uint64_t file_size,
                                  int flags, int *bad_partition)
{
    *bad_partition = -1;
    const uint64_t table_end = FWZ_HEADER_SIZE + (uint64_t)h->count * FWZ_ENTRY_SIZE;
    if (get32(header + 24) != 0 || get32(header + 28) != 0 || get32(header + 32) != 0)
        return FWZ_ERR_RESERVED;
    /* The flag skips this comparison and nothing else. The placement and size checks below still
       run, so reads stay bounded in a package opened for inspection. */
    if (!(flags & FWZ_OPEN_NO_HEADER_CRC)
        && header_crc_of(header, table, (size_t)(table_end - FWZ_HEADER_SIZE)) != h->header_crc)
        return FWZ_ERR_HEADER_CRC;

    /* Partitions follow each other without gaps from the end of the table, and
     * the last one ends where the body ends. Sizes are compared against what is
     * left, never added blindly, so no sum can overflow. */
    uint64_t expected = table_end;
    /* `expected` is where the next partition must start. With two partitions it begins at 40 + 2 *
       32 = 104; a first partition of 60 bytes moves it to 164, and a body of 204 bytes then leaves
       at most 40 for the second. */
    for (int i = 0; i < h->count; ++i) {
        const uint8_t *e = table + (size_t)i * FWZ_ENTRY_SIZE;
        fwz_partition *p = &h->parts[i];
        p->tag = get32(e);
        p->hwid = get32(e + 4);
        p->offset = get64(e + 8);
        p->size = get64(e + 16);
        p->data_crc = get32(e + 24);
        *bad_partition = i;
        if (get32(e + 28) != 0)
            return FWZ_ERR_RESERVED;
        if (p->tag == FWZ_END)
            return FWZ_ERR_PARTITION_TAG;
        if (p->offset != expected)
            return FWZ_ERR_PARTITION_PLACE;
        /* The subtraction cannot wrap: the caller has ensured that body_size is at least
           table_end, and each accepted size keeps `expected` at or below body_size. */
        if (p->size > h->body_size - expected)
            return FWZ_ERR_PARTITION_SIZE;
        if (p->tag == FWZ_TAG_VERSION && p->size > FWZ_MAX_VERSION_SIZE)
            return FWZ_ERR_PARTITION_SIZE;
        expected += p->size;
    }
    *bad_partition = -1;
    /* Catches bytes inside the body that no partition claims. If the partitions end at 204 and the
       body size says 210, the package is refused. */
    if (expected != h->body_size)
        return FWZ_ERR_BODY_SIZE;

    /* What follows the body: nothing, or exactly one signature trailer. */
    if (file_size == h->body_size)
        return FWZ_OK;
    /* For a body of 204 bytes, the file may be 204 or 304 bytes long and nothing else. The caller
       has already refused a file shorter than its body, so the difference does not wrap. */
    if (file_size - h->body_size != FWZ_TRAILER_SIZE)
        return FWZ_ERR_PADDED;
    uint8_t trailer[FWZ_TRAILER_SIZE];
    if (read_exact_at(h->file, h->body_size, trailer, sizeof trailer) != 0)
        return FWZ_ERR_IO;
    if (memcmp(trailer, FWZ_SIGNATURE_MAGIC, 4) != 0)
        return FWZ_ERR_PADDED;
    /* The key and signature are only copied out. No cryptographic check happens here; that is left
       to the user of fwz_signature(). */
    memcpy(h->key, trailer + 4, FWZ_SIGNATURE_KEY_SIZE);
    memcpy(h->signature, trailer + 4 + FWZ_SIGNATURE_KEY_SIZE, FWZ_SIGNATURE_SIZE);
    h->signed_package = 1;
    return FWZ_OK;
}

/* Checks run from cheap to detailed, each relying on the ones before: file type and length, then
   the header fields, then the table and trailer in check_structure(). Any failure goes through one
   exit that reports the status and frees the handle. */
fwz_t *fwz_open_error(const char *filename, int flags, fwz_error *error)
{
    set_error(error, FWZ_OK, -1);
    /* Unknown flag bits are refused rather than ignored. */
    if (!filename || (flags & ~FWZ_OPEN_NO_HEADER_CRC)) {
        set_error(error, FWZ_ERR_ARGUMENT, -1);
        return NULL;
    }
    fwz_t *h = calloc(1, sizeof *h);
    if (!h) {
        set_error(error, FWZ_ERR_NO_MEMORY, -1);
        return NULL;
    }
    h->current = -1;
    fwz_status status = FWZ_OK;
    int bad_partition = -1;
    uint8_t header[FWZ_HEADER_SIZE];
    uint8_t table[FWZ_MAX_PARTITIONS * FWZ_ENTRY_SIZE];
    struct stat st;

    h->file = fopen(filename, "rb");
    /* Only a regular file passes, because the size checks below depend on st_size being the length
       of the content. */
    if (!h->file || fstat(fileno(h->file), &st) != 0 || !S_ISREG(st.st_mode)) {
        status = FWZ_ERR_IO;
        goto fail;
    }
    const uint64_t file_size = (uint64_t)st.st_size;
    if (file_size < FWZ_HEADER_SIZE) {
        /* Too short even for a header: say "not a package" unless it starts like one. */
        uint8_t start[4] = {0};
        const size_t got = fread(start, 1, sizeof start, h->file);
        status = (got == 4 && memcmp(start, FWZ_MAGIC, 4) == 0) ? FWZ_ERR_TRUNCATED : FWZ_ERR_MAGIC;
        goto fail;
    }
    if (read_exact_at(h->file, 0, header, sizeof header) != 0) {
        status = FWZ_ERR_IO;
        goto fail;
    }
    if (memcmp(header, FWZ_MAGIC, 4) != 0) {
        status = FWZ_ERR_MAGIC;
        goto fail;
    }
    if (get16(header + 4) != FWZ_FORMAT) {
        status = FWZ_ERR_FORMAT_VERSION;
        goto fail;
    }
    if (get16(header + 6) != FWZ_HEADER_SIZE) {
        status = FWZ_ERR_HEADER_SIZE;
        goto fail;
    }
    h->hwid = get32(header + 8);
    const uint32_t count = get32(header + 12);
    /* Must come before the table is read: `table` and h->parts have room for 64 rows, and `count`
       comes straight from the file. */
    if (count == 0 || count > FWZ_MAX_PARTITIONS) {
        status = FWZ_ERR_COUNT;
        goto fail;
    }
    h->count = (int)count;
    h->body_size = get64(header + 16);
    h->header_crc = get32(header + 36);
    const uint64_t table_end = FWZ_HEADER_SIZE + (uint64_t)count * FWZ_ENTRY_SIZE;
    /* The body has to hold at least the header and its table. check_structure() relies on this
       when it subtracts table_end from body_size. */
    if (h->body_size < table_end) {
        status = FWZ_ERR_BODY_SIZE;
        goto fail;
    }
    if (file_size < h->body_size) {
        status = FWZ_ERR_TRUNCATED;
        goto fail;
    }
    if (read_exact_at(h->file, FWZ_HEADER_SIZE, table, (size_t)(table_end - FWZ_HEADER_SIZE)) != 0) {
        status = FWZ_ERR_IO;
        goto fail;
    }
    status = check_structure(h, header, table, file_size, flags, &bad_partition);
    if (status != FWZ_OK)
        goto fail;
    return h;

fail:
    /* bad_partition is still -1 unless check_structure() stopped at a particular row. */
    set_error(error, status, bad_partition);
    if (h->file)
        fclose(h->file);
    free(h);
    return NULL;
}

fwz_t *fwz_open(const char *filename, int flags)
{
    return fwz_open_error(filename, flags, NULL);
}

void fwz_close(fwz_t *h)
{
    if (!h)
        return;
    fclose(h->file);
    free(h);
}

/* ---- walking and reading ---- */

uint32_t fwz_next(fwz_t *h, uint64_t *size, uint32_t *data_crc, uint32_t *hwid)
{
    if (!h)
        return FWZ_END;
    if (hwid)
        *hwid = h->hwid;
    /* Once past the end, `current` stays at `count`, so further calls keep returning FWZ_END until
       fwz_find() selects a partition again. *data_crc is left untouched in this case. */
    if (h->current + 1 >= h->count) {
        h->current = h->count; /* past the end: no current partition */
        h->position = 0;
        if (size)
            *size = 0;
        return FWZ_END;
    }
    ++h->current;
    h->position = 0;
    const fwz_partition *p = &h->parts[h->current];
    if (size)
        *size = p->size;
    if (data_crc)
        *data_crc = p->data_crc;
    return p->tag;
}

/* Null both before the first fwz_next() and after the last one, so callers need a single test for
   "nothing selected". */
static const fwz_partition *current_partition(const fwz_t *h)
{
    if (!h || h->current < 0 || h->current >= h->count)
        return NULL;
    return &h->parts[h->current];
}

uint64_t fwz_read(fwz_t *h, void *buffer, uint64_t count)
{
    const fwz_partition *p = current_partition(h);
    if (!p || !buffer)
        return 0;
    /* Cannot wrap: `position` is reset to 0 whenever the partition changes and grows only by bytes
       read within this limit. */
    const uint64_t left = p->size - h->position;
    if (count > left)
        count = left;
    if (count == 0)
        return 0;
    /* Matters where size_t is narrower than 64 bits. The caller then gets fewer bytes than asked
       for and can go on with another call. */
    if (count > (uint64_t)SIZE_MAX)
        count = SIZE_MAX;
    /* Seeks on every call, because fwz_read_body() and fwz_check_crc() move the same file position
       between reads. */
    if (fseeko(h->file, (off_t)(p->offset + h->position), SEEK_SET) != 0) {
        set_error(&h->error, FWZ_ERR_IO, h->current);
        return 0;
    }
    const size_t got = fread(buffer, 1, (size_t)count, h->file);
    if (got < count) /* the file shrank or failed since it was opened */
        set_error(&h->error, ferror(h->file) ? FWZ_ERR_IO : FWZ_ERR_TRUNCATED, h->current);
    /* Bytes that did arrive are counted even after a short read, so `position` tells
       fwz_compute_data_crc() how far the data could really be read. */
    h->position += got;
    return got;
}

/* Reads the header and table from disk again instead of using the parsed copy, so it also notices
   a change made since opening. Partition data is not covered; fwz_check_partition_crc() does that. */
int fwz_check_crc(fwz_t *h)
{
    if (!h)
        return -1;
    uint8_t header[FWZ_HEADER_SIZE];
    uint8_t table[FWZ_MAX_PARTITIONS * FWZ_ENTRY_SIZE];
    const size_t table_size = (size_t)h->count * FWZ_ENTRY_SIZE;
    if (read_exact_at(h->file, 0, header, sizeof header) != 0
        || read_exact_at(h->file, FWZ_HEADER_SIZE, table, table_size) != 0) {
        set_error(&h->error, FWZ_ERR_IO, -1);
        return -1;
    }
    /* Two conditions: the stored field is still the one seen at opening, and it matches the bytes
       it covers. A package opened with FWZ_OPEN_NO_HEADER_CRC despite a wrong checksum fails here. */
    if (get32(header + 36) != h->header_crc || header_crc_of(header, table, table_size) != h->header_crc) {
        set_error(&h->error, FWZ_ERR_HEADER_CRC, -1);
        return -1;
    }
    return 0;
}

/* Both tag and HWID must match, and the search starts at row 0 whatever the current partition is.
   When duplicates exist the first row wins; when nothing matches, the current partition and
   position stay as they were. */
int fwz_find(fwz_t *h, uint32_t tag, uint32_t hwid, int flags, uint32_t *data_crc)
{
    if (!h || flags != 0) {
        if (h)
            set_error(&h->error, FWZ_ERR_ARGUMENT, -1);
        return -1;
    }
    for (int i = 0; i < h->count; ++i) {
        if (h->parts[i].tag == tag && h->parts[i].hwid == hwid) {
            h->current = i;
            h->position = 0;
            if (data_crc)
                *data_crc = h->parts[i].data_crc;
            return 0;
        }
    }
    set_error(&h->error, FWZ_ERR_NOT_FOUND, -1);
    return -1;
}

/* Rewinds the partition and reads it through fwz_read() in pieces of FWZ_CHUNK bytes. A return of
   0 is ambiguous, since an empty partition also has CRC-32 0; comparing the read position with the
   size tells success from failure. */
uint32_t fwz_compute_data_crc(fwz_t *h)
{
    const fwz_partition *p = current_partition(h);
    if (!p) {
        if (h)
            set_error(&h->error, FWZ_ERR_NOT_FOUND, -1);
        return 0;
    }
    uint8_t buffer[FWZ_CHUNK];
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    h->position = 0;
    for (;;) {
        const uint64_t got = fwz_read(h, buffer, sizeof buffer);
        if (got == 0)
            break;
        crc = crc_update(crc, buffer, (size_t)got);
    }
    /* fwz_read() returns 0 both at the end and on failure; only the position tells them apart. */
    if (h->position != p->size) {
        set_error(&h->error, FWZ_ERR_IO, h->current);
        return 0;
    }
    return crc;
}

/* Borrows the handle's cursor: selects partition `index`, lets fwz_compute_data_crc() read it,
   then puts back the partition and position, so a walk with fwz_next() and fwz_read() is not
   disturbed. */
int fwz_check_partition_crc(fwz_t *h, int index)
{
    if (!h || index < 0 || index >= h->count) {
        if (h)
            set_error(&h->error, FWZ_ERR_ARGUMENT, -1);
        return -1;
    }
    const int current = h->current;
    const uint64_t position = h->position;
    h->current = index;
    const uint32_t crc = fwz_compute_data_crc(h);
    /* Taken before the cursor is restored. It is used instead of testing `crc` for 0, which can be
       a valid checksum. */
    const int read_all = h->position == h->parts[index].size;
    h->current = current;
    h->position = position;
    if (!read_all)
        return -1;
    if (crc != h->parts[index].data_crc) {
        set_error(&h->error, FWZ_ERR_PARTITION_CRC, index);
        return -1;
    }
    return 0;
}

uint32_t fwz_hwid(const fwz_t *h)
{
    return h ? h->hwid : 0;
}

int fwz_count(const fwz_t *h)
{
    return h ? h->count : 0;
}

int fwz_partition_at(const fwz_t *h, int index, fwz_partition *out)
{
    if (!h || !out || index < 0 || index >= h->count)
        return -1;
    *out = h->parts[index];
    return 0;
}

uint64_t fwz_body_size(const fwz_t *h)
{
    return h ? h->body_size : 0;
}

/* Returning 1 means that a trailer is present, not that the signature has been verified. Either
   output may be null if it is not wanted. */
int fwz_signature(const fwz_t *h, uint8_t key[FWZ_SIGNATURE_KEY_SIZE], uint8_t signature[FWZ_SIGNATURE_SIZE])
{
    if (!h || !h->signed_package)
        return 0;
    if (key)
        memcpy(key, h->key, FWZ_SIGNATURE_KEY_SIZE);
    if (signature)
        memcpy(signature, h->signature, FWZ_SIGNATURE_SIZE);
    return 1;
}

/* Works on the body as one range, across header, table and partitions, and leaves the current
   partition and read position alone. The trailer is out of reach because `count` is cut at
   body_size. */
uint64_t fwz_read_body(fwz_t *h, uint64_t offset, void *buffer, uint64_t count)
{
    if (!h || !buffer || offset >= h->body_size)
        return 0;
    if (count > h->body_size - offset)
        count = h->body_size - offset;
    if (count > (uint64_t)SIZE_MAX)
        count = SIZE_MAX;
    if (fseeko(h->file, (off_t)offset, SEEK_SET) != 0) {
        set_error(&h->error, FWZ_ERR_IO, -1);
        return 0;
    }
    const size_t got = fread(buffer, 1, (size_t)count, h->file);
    if (got < count)
        set_error(&h->error, ferror(h->file) ? FWZ_ERR_IO : FWZ_ERR_TRUNCATED, -1);
    return got;
}

fwz_error fwz_last_error(const fwz_t *h)
{
    if (!h) {
        fwz_error e = {FWZ_ERR_ARGUMENT, -1};
        return e;
    }
    return h->error;
}

/* The prefix "partition N: " appears only for an index of 0 or more. Text too long for `size` is
   cut and still terminated; a null buffer or a size of 0 writes nothing. */
const char *fwz_error_text(fwz_error error, char *buffer, size_t size)
{
    const char *text = "unknown error";
    switch (error.status) {
    case FWZ_OK: text = "no error"; break;
    case FWZ_ERR_IO: text = "cannot be read"; break;
    case FWZ_ERR_TRUNCATED: text = "truncated: the file ends before the package does"; break;
    case FWZ_ERR_PADDED: text = "unexpected bytes after the package"; break;
    case FWZ_ERR_MAGIC: text = "not a firmware package (wrong magic)"; break;
    case FWZ_ERR_FORMAT_VERSION: text = "unknown package format version"; break;
    case FWZ_ERR_HEADER_SIZE: text = "wrong header size field"; break;
    case FWZ_ERR_RESERVED: text = "reserved field is not zero"; break;
    case FWZ_ERR_COUNT: text = "partition count out of range"; break;
    case FWZ_ERR_BODY_SIZE: text = "body size field disagrees with the partitions"; break;
    case FWZ_ERR_HEADER_CRC: text = "header checksum mismatch"; break;
    case FWZ_ERR_PARTITION_TAG: text = "reserved tag 0xDEADBEEF"; break;
    case FWZ_ERR_PARTITION_PLACE: text = "offset is not where the previous partition ends"; break;
    case FWZ_ERR_PARTITION_SIZE: text = "size out of range"; break;
    case FWZ_ERR_PARTITION_CRC: text = "data checksum mismatch"; break;
    case FWZ_ERR_NOT_FOUND: text = "no such partition"; break;
    case FWZ_ERR_ARGUMENT: text = "invalid argument"; break;
    case FWZ_ERR_NO_MEMORY: text = "out of memory"; break;
    }
    if (!buffer || size == 0)
        return buffer;
    if (error.partition >= 0)
        snprintf(buffer, size, "partition %d: %s", error.partition, text);
    else
        snprintf(buffer, size, "%s", text);
    return buffer;
}

/* ---- writing ---- */

struct fwz_writer {
    char *filename;
    uint32_t hwid;
    int count;
    fwz_partition parts[FWZ_MAX_PARTITIONS];
    /* Copies owned by the writer, one for each of the first `count` rows, freed by
       fwz_writer_abort(). */
    uint8_t *data[FWZ_MAX_PARTITIONS];
    /* Set when memory ran out for a partition. fwz_writer_finish() then refuses, so a package
       lacking that partition is not written. */
    int failed;
};

fwz_writer_t *fwz_writer_create(const char *filename, uint32_t hwid)
{
    if (!filename || !*filename)
        return NULL;
    fwz_writer_t *w = calloc(1, sizeof *w);
    if (!w)
        return NULL;
    const size_t length = strlen(filename);
    w->filename = malloc(length + 1);
    if (!w->filename) {
        free(w);
        return NULL;
    }
    memcpy(w->filename, filename, length + 1);
    w->hwid = hwid;
    return w;
}

/* A refused argument leaves the writer usable, while a failed allocation makes it good for nothing
   but being freed. */
int fwz_writer_add(fwz_writer_t *w, uint32_t tag, uint32_t hwid, const void *data, uint64_t size)
{
    if (!w || w->failed || tag == FWZ_END || (size > 0 && !data) || w->count >= FWZ_MAX_PARTITIONS
        || (tag == FWZ_TAG_VERSION && size > FWZ_MAX_VERSION_SIZE) || size > (uint64_t)SIZE_MAX)
        return FWZ_ERR_ARGUMENT;
    /* An empty partition still gets one byte, since malloc(0) may return null and would look like
       a lack of memory. */
    uint8_t *copy = malloc(size > 0 ? (size_t)size : 1);
    if (!copy) {
        w->failed = 1;
        return FWZ_ERR_NO_MEMORY;
    }
    if (size > 0)
        memcpy(copy, data, (size_t)size);
    fwz_partition *p = &w->parts[w->count];
    p->tag = tag;
    p->hwid = hwid;
    p->size = size;
    p->data_crc = crc_update((uint32_t)crc32(0L, Z_NULL, 0), copy, (size_t)size);
    w->data[w->count] = copy;
    /* Raised last, so `count` covers only rows whose copy is in place and fwz_writer_abort() frees
       exactly those. */
    ++w->count;
    return FWZ_OK;
}

void fwz_writer_abort(fwz_writer_t *w)
{
    if (!w)
        return;
    for (int i = 0; i < w->count; ++i)
        free(w->data[i]);
    free(w->filename);
    free(w);
}

static int write_all(FILE *file, const void *data, size_t size)
{
    return fwrite(data, 1, size, file) == size ? 0 : -1;
}

/* Lays out header and table in memory, writes them with the data to a temporary file and renames
   that. Every path that received a writer frees it, so the pointer must not be used afterwards,
   not even after an error. */
int fwz_writer_finish(fwz_writer_t *w)
{
    if (!w)
        return FWZ_ERR_ARGUMENT;
    if (w->failed || w->count == 0) {
        fwz_writer_abort(w);
        return FWZ_ERR_ARGUMENT;
    }
    const uint64_t table_end = FWZ_HEADER_SIZE + (uint64_t)w->count * FWZ_ENTRY_SIZE;
    uint8_t header[FWZ_HEADER_SIZE];
    uint8_t table[FWZ_MAX_PARTITIONS * FWZ_ENTRY_SIZE];
    /* Zeroing supplies the reserved fields, which the reader insists are zero and which nothing
       below fills in. */
    memset(header, 0, sizeof header);
    memset(table, 0, sizeof table);
    uint64_t offset = table_end;
    for (int i = 0; i < w->count; ++i) {
        fwz_partition *p = &w->parts[i];
        /* Offsets are assigned only now, as they depend on the final number of rows. Two
           partitions of 10 and 20 bytes start at 104 and 114, and the body size becomes 134. */
        p->offset = offset;
        offset += p->size;
        uint8_t *e = table + (size_t)i * FWZ_ENTRY_SIZE;
        put32(e, p->tag);
        put32(e + 4, p->hwid);
        put64(e + 8, p->offset);
        put64(e + 16, p->size);
        put32(e + 24, p->data_crc);
    }
    memcpy(header, FWZ_MAGIC, 4);
    put16(header + 4, FWZ_FORMAT);
    put16(header + 6, FWZ_HEADER_SIZE);
    put32(header + 8, w->hwid);
    put32(header + 12, (uint32_t)w->count);
    put64(header + 16, offset);
    /* Has to be the last field written, because the checksum covers all header fields before it
       and the finished table. */
    put32(header + 36, header_crc_of(header, table, (size_t)(table_end - FWZ_HEADER_SIZE)));

    /* Beside the target, then renamed over it: readers never see half a package. */
    const size_t length = strlen(w->filename);
    /* Seven characters of ".XXXXXX" and the terminating zero make 8. The same directory keeps
       rename() within one file system. */
    char *temp = malloc(length + 8);
    if (!temp) {
        fwz_writer_abort(w);
        return FWZ_ERR_NO_MEMORY;
    }
    snprintf(temp, length + 8, "%s.XXXXXX", w->filename);
    int status = FWZ_OK;
    const int fd = mkstemp(temp);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (!file) {
        if (fd >= 0)
            close(fd);
        status = FWZ_ERR_IO;
    } else {
        /* mkstemp makes the file private; a package is not secret. */
        int bad = fchmod(fd, 0644) != 0;
        bad = bad || write_all(file, header, sizeof header)
            || write_all(file, table, (size_t)(table_end - FWZ_HEADER_SIZE));
        for (int i = 0; i < w->count && !bad; ++i)
            bad = write_all(file, w->data[i], (size_t)w->parts[i].size);
        /* Each call stands before `|| bad`, so it runs even after an earlier failure; fclose() in
           particular must always release the file. */
        bad = fflush(file) != 0 || bad;
        /* The content is forced to disk before the rename, so the target name is not switched to
           data that may still be lost. */
        bad = fsync(fd) != 0 || bad;
        bad = fclose(file) != 0 || bad;
        if (bad || rename(temp, w->filename) != 0) {
            unlink(temp);
            status = FWZ_ERR_IO;
        }
    }
    free(temp);
    fwz_writer_abort(w);
    return status;
}

/* Adds the trailer in place rather than through a temporary file. It checks the package's
   structure and header checksum first, but neither the partition data nor the signature itself. */
int fwz_append_signature(const char *filename, const uint8_t key[FWZ_SIGNATURE_KEY_SIZE],
                         const uint8_t signature[FWZ_SIGNATURE_SIZE])
{
    if (!filename || !key || !signature)
        return FWZ_ERR_ARGUMENT;
    fwz_error error;
    fwz_t *h = fwz_open_error(filename, 0, &error);
    if (!h)
        return error.status;
    /* A second trailer is refused, since the reader accepts at most one. */
    const int already = h->signed_package;
    const uint64_t body = h->body_size;
    fwz_close(h);
    if (already)
        return FWZ_ERR_ARGUMENT;
    uint8_t trailer[FWZ_TRAILER_SIZE];
    memcpy(trailer, FWZ_SIGNATURE_MAGIC, 4);
    memcpy(trailer + 4, key, FWZ_SIGNATURE_KEY_SIZE);
    memcpy(trailer + 4 + FWZ_SIGNATURE_KEY_SIZE, signature, FWZ_SIGNATURE_SIZE);
    /* "r+b" keeps the existing content, where "wb" would empty the package. */
    FILE *file = fopen(filename, "r+b");
    if (!file)
        return FWZ_ERR_IO;
    /* An unsigned package that opened ends exactly at `body`, so writing there appends: a body of
       134 bytes gives a file of 234. */
    int bad = fseeko(file, (off_t)body, SEEK_SET) != 0 || write_all(file, trailer, sizeof trailer) != 0;
    bad = fflush(file) != 0 || bad;
    bad = fsync(fileno(file)) != 0 || bad;
    bad = fclose(file) != 0 || bad;
    if (bad) {
        /* Leave the package as it was rather than with half a trailer; if even
         * that fails, the reader refuses the padded file. */
        if (truncate(filename, (off_t)body) != 0)
            bad = 2;
        return FWZ_ERR_IO;
    }
    return FWZ_OK;
}
