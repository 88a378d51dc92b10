#ifndef FWZ_H
#define FWZ_H

/*
 * fwz: reader and writer of firmware packages (layout in FORMAT.md).
 *
 * A package is a header, a partition table and the partitions' data, each
 * partition named by a 32-bit tag and meant for one hardware identifier (HWID),
 * optionally followed by a signature trailer. The reader checks the whole
 * structure when it opens a file: every size, offset and count read from the
 * file is checked against the file itself before it is used, so a truncated,
 * padded or inconsistent package does not open and nothing is ever read out of
 * bounds. Checksums are CRC-32 (zlib).
 *
 * A handle is used by one thread at a time.
 */

#include "fwz_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fwz fwz_t;
typedef struct fwz_writer fwz_writer_t;

/* fwz_next() returns this when there is no further partition. No partition may
 * carry it as its tag. */
#define FWZ_END 0xDEADBEEFu

/* Tags the firmware tools use. */
#define FWZ_TAG_VERSION 0x46575600u /* application version, Latin-1 text */
#define FWZ_TAG_APP 0x50415050u     /* encrypted application image */

/* Limits of the format. */
#define FWZ_MAX_PARTITIONS 64
#define FWZ_MAX_VERSION_SIZE 255
#define FWZ_SIGNATURE_KEY_SIZE 32
#define FWZ_SIGNATURE_SIZE 64

/* Flags of fwz_open(). */
#define FWZ_OPEN_NO_HEADER_CRC 1 /* open a package whose header checksum fails (to inspect it) */

/* Why a package did not open or an operation failed. */
typedef enum fwz_status {
    FWZ_OK = 0,
    FWZ_ERR_IO,              /* the file cannot be opened or read */
    FWZ_ERR_TRUNCATED,       /* the file ends before what its header describes */
    FWZ_ERR_PADDED,          /* bytes after the package that are not a signature */
    FWZ_ERR_MAGIC,           /* not a package */
    FWZ_ERR_FORMAT_VERSION,  /* a format this reader does not know */
    FWZ_ERR_HEADER_SIZE,     /* the header size field is wrong */
    FWZ_ERR_RESERVED,        /* a reserved field is not zero */
    FWZ_ERR_COUNT,           /* no partition, or more than FWZ_MAX_PARTITIONS */
    FWZ_ERR_BODY_SIZE,       /* the body size disagrees with the partitions */
    FWZ_ERR_HEADER_CRC,      /* the header checksum fails */
    FWZ_ERR_PARTITION_TAG,   /* a partition carries FWZ_END as its tag */
    FWZ_ERR_PARTITION_PLACE, /* a partition is not where the previous one ends */
    FWZ_ERR_PARTITION_SIZE,  /* a partition is too large (past the body, or a version text over the limit) */
    FWZ_ERR_PARTITION_CRC,   /* a partition's data checksum fails */
    FWZ_ERR_NOT_FOUND,       /* no such partition */
    FWZ_ERR_ARGUMENT,        /* a null handle, a bad argument, or a writer used after an error */
    FWZ_ERR_NO_MEMORY
} fwz_status;

/* What went wrong and where: the partition index (from 0) when the failure
 * concerns one partition, else -1. */
typedef struct fwz_error {
    fwz_status status;
    int partition;
} fwz_error;

/* One row of the partition table. */
typedef struct fwz_partition {
    uint32_t tag;
    uint32_t hwid;
    uint64_t offset; /* from the start of the file */
    uint64_t size;
    uint32_t data_crc;
} fwz_partition;

/* ---- reading ---- */

/* Opens a package (`filename` in the local 8-bit encoding); `flags` 0 or
 * FWZ_OPEN_NO_HEADER_CRC. Null when the file cannot be opened or is not a sound
 * package; fwz_open_error() says why. */
FWZ_EXPORT fwz_t *fwz_open(const char *filename, int flags);
FWZ_EXPORT fwz_t *fwz_open_error(const char *filename, int flags, fwz_error *error);
FWZ_EXPORT void fwz_close(fwz_t *h);

/* Walks the partitions in table order: moves to the next one and returns its
 * tag, its data size in *size and, when `data_crc` is not null, its stored data
 * checksum. Returns FWZ_END when there is no further partition. *hwid (when not
 * null) always receives the package's HWID. */
FWZ_EXPORT uint32_t fwz_next(fwz_t *h, uint64_t *size, uint32_t *data_crc, uint32_t *hwid);

/* Reads up to `count` bytes of the current partition's data from where the
 * last read ended. Returns the number of bytes read: 0 at the end of the
 * partition, without a current partition, or when the file cannot be read. */
FWZ_EXPORT uint64_t fwz_read(fwz_t *h, void *buffer, uint64_t count);

/* 0 when the header checksum, computed again from the file, matches. */
FWZ_EXPORT int fwz_check_crc(fwz_t *h);

/* Makes the first partition with this tag and HWID the current one, positioned
 * at the start of its data, and stores its data checksum in *data_crc (when not
 * null); a later fwz_next() goes on from there. `flags` must be 0. 0 when
 * found. */
FWZ_EXPORT int fwz_find(fwz_t *h, uint32_t tag, uint32_t hwid, int flags, uint32_t *data_crc);

/* The CRC-32 of the current partition's data, read from the file. The read
 * position is then at the end of the partition. 0 without a current partition
 * or when the file cannot be read (fwz_last_error() tells). */
FWZ_EXPORT uint32_t fwz_compute_data_crc(fwz_t *h);

/* 0 when the stored data checksum of partition `index` matches its data,
 * computed from the file; the current partition and read position stay. */
FWZ_EXPORT int fwz_check_partition_crc(fwz_t *h, int index);

/* The package as a whole. */
FWZ_EXPORT uint32_t fwz_hwid(const fwz_t *h);
FWZ_EXPORT int fwz_count(const fwz_t *h);
/* 0 and the row, or -1 for an index out of range. */
FWZ_EXPORT int fwz_partition_at(const fwz_t *h, int index, fwz_partition *out);
/* Bytes covered by the header checksum and the signature: header, table, data. */
FWZ_EXPORT uint64_t fwz_body_size(const fwz_t *h);
/* 1 with the signer's public key and the signature when the package is signed,
 * 0 when it is not. */
FWZ_EXPORT int fwz_signature(const fwz_t *h, uint8_t key[FWZ_SIGNATURE_KEY_SIZE], uint8_t signature[FWZ_SIGNATURE_SIZE]);
/* Reads body bytes at an offset (for hashing the signed part): the number of
 * bytes read, short only at the end of the body or on a read error. */
FWZ_EXPORT uint64_t fwz_read_body(fwz_t *h, uint64_t offset, void *buffer, uint64_t count);
/* The last failure of an operation on the handle. */
FWZ_EXPORT fwz_error fwz_last_error(const fwz_t *h);

/* A sentence for an error ("partition 2: data checksum mismatch"), written into
 * `buffer`; returns `buffer`. */
FWZ_EXPORT const char *fwz_error_text(fwz_error error, char *buffer, size_t size);

/* ---- writing ---- */

/* Starts a package for `hwid`, written to `filename` by fwz_writer_finish().
 * Null on bad arguments or without memory. */
FWZ_EXPORT fwz_writer_t *fwz_writer_create(const char *filename, uint32_t hwid);
/* Adds a partition (copies `data`); partitions keep the order they were added
 * in. Refuses FWZ_END as a tag, a version text over the limit, more than
 * FWZ_MAX_PARTITIONS partitions. 0 on success. */
FWZ_EXPORT int fwz_writer_add(fwz_writer_t *w, uint32_t tag, uint32_t hwid, const void *data, uint64_t size);
/* Writes the package beside its target and renames it into place, so that a
 * failure never leaves a partial package under the target name. Frees the
 * writer. 0 on success, else the status. */
FWZ_EXPORT int fwz_writer_finish(fwz_writer_t *w);
/* Frees the writer without writing anything. */
FWZ_EXPORT void fwz_writer_abort(fwz_writer_t *w);

/* Appends a signature trailer to an unsigned package (the signature covers the
 * body, see FORMAT.md). 0 on success, else the status. */
FWZ_EXPORT int fwz_append_signature(const char *filename, const uint8_t key[FWZ_SIGNATURE_KEY_SIZE],
                                    const uint8_t signature[FWZ_SIGNATURE_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* FWZ_H */
