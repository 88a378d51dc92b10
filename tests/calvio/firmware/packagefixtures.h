#pragma once

// Packages made at run time for the firmware suites: sound ones through the
// packer, and broken or odd ones written partition by partition.

#include <firmwarepackage.h>

#include <aescrypto.h>
#include <fwz.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

namespace PackageFixtures {

inline QByteArray image(int size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed * 101 + i / 251) & 0xFF);
    return bytes;
}

inline bool pack(const QString &file, quint32 hwid, const QString &version, const QString &key,
                 const QByteArray &signingKey = QByteArray(), const QByteArray &bytes = image(3000))
{
    FirmwarePackage::PackRequest request;
    request.output = file;
    request.hwid = hwid;
    request.version = version;
    request.image = bytes;
    request.aesKey = key;
    request.signingKey = signingKey;
    QString error;
    const bool ok = FirmwarePackage::pack(request, error);
    if (!ok)
        qWarning("pack: %s", qPrintable(error));
    return ok;
}

struct Part
{
    quint32 tag;
    QByteArray data;
    quint32 hwid = 0; // 0: the package's
};

// A package with exactly these partitions, checksums right.
inline bool write(const QString &file, quint32 hwid, const QList<Part> &parts)
{
    fwz_writer_t *w = fwz_writer_create(QFile::encodeName(file).constData(), hwid);
    if (!w)
        return false;
    for (const Part &p : parts) {
        if (fwz_writer_add(w, p.tag, p.hwid ? p.hwid : hwid, p.data.constData(), quint64(p.data.size())) != 0) {
            fwz_writer_abort(w);
            return false;
        }
    }
    return fwz_writer_finish(w) == 0;
}

// The partitions of a package and its signature trailer (empty when unsigned).
inline bool read(const QString &file, quint32 &hwid, QList<Part> &parts, QByteArray &key, QByteArray &sig)
{
    fwz_t *h = fwz_open(QFile::encodeName(file).constData(), 0);
    if (!h)
        return false;
    hwid = fwz_hwid(h);
    parts.clear();
    for (int i = 0; i < fwz_count(h); ++i) {
        fwz_partition p;
        fwz_partition_at(h, i, &p);
        QByteArray data(int(p.size), '\0');
        fwz_read_body(h, p.offset, data.data(), p.size);
        parts.append({p.tag, data, p.hwid});
    }
    key = QByteArray(FWZ_SIGNATURE_KEY_SIZE, '\0');
    sig = QByteArray(FWZ_SIGNATURE_SIZE, '\0');
    if (!fwz_signature(h, reinterpret_cast<uint8_t *>(key.data()), reinterpret_cast<uint8_t *>(sig.data()))) {
        key.clear();
        sig.clear();
    }
    fwz_close(h);
    return true;
}

// What someone who changes a signed package and puts every checksum right
// again makes of it: one byte of the application changed, the old signature
// kept.
inline bool tamper(const QString &from, const QString &to)
{
    quint32 hwid = 0;
    QList<Part> parts;
    QByteArray key, sig;
    if (!read(from, hwid, parts, key, sig))
        return false;
    for (Part &p : parts) {
        if (p.tag == FWZ_TAG_APP)
            p.data[p.data.size() - 1] = char(p.data.at(p.data.size() - 1) ^ 0x01);
    }
    if (!write(to, hwid, parts))
        return false;
    return key.isEmpty()
        || fwz_append_signature(QFile::encodeName(to).constData(), reinterpret_cast<const uint8_t *>(key.constData()),
                                reinterpret_cast<const uint8_t *>(sig.constData()))
        == 0;
}

inline QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool overwrite(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace PackageFixtures
