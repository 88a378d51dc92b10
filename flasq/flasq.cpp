/*
 * Keeps a bootloader's identity record as a shared value and converts it to and from its byte
 * layout. read() and write() walk the fields in the same order, which must also agree with size();
 * a flag picks 16-bit or 32-bit addresses. Validity is not stored: an Identity is null as long as
 * it points at the one shared null record.
 */
#include "flasq.h"

#include "flasqidentity_p.h"
#include "flasqmessage.h"

namespace {
struct FlasqMetaTypes
{
    FlasqMetaTypes() { qRegisterMetaType<Flasq::Identity>("Flasq::Identity"); }
};
// Constructed during static initialisation, so the metatype name is registered before main() code
// queues an Identity through a signal.
const FlasqMetaTypes registerOnce;

const QSharedDataPointer<Flasq::IdentityData> &sharedNull()
{
    // One instance for the whole process, because isValid() compares addresses, not contents.
    static const QSharedDataPointer<Flasq::IdentityData> null(new Flasq::IdentityData);
    return null;
}

constexpr int VersionSize = 16;
} // namespace

namespace Flasq {

Identity::Identity() : d(sharedNull())
{
}

Identity::Identity(const Identity &other) = default;
Identity &Identity::operator=(const Identity &other) = default;
Identity::~Identity() = default;

bool Identity::isValid() const
{
    // A record obtained through data() is valid even if its fields are still zero, although
    // operator== then finds it equal to the null one.
    return d.constData() != sharedNull().constData();
}

void Identity::clear()
{
    d = sharedNull();
}

bool Identity::operator==(const Identity &other) const
{
    const IdentityData &a = *d;
    const IdentityData &b = *other.d;
    return a.ack == b.ack && a.version == b.version && a.nbArea == b.nbArea && a.startAddr == b.startAddr
        && a.endAddr == b.endAddr && a.ITVectAddr == b.ITVectAddr && a.bootAddr == b.bootAddr
        && a.erasePageSize == b.erasePageSize && a.writePageSize == b.writePageSize && a.hwVersion == b.hwVersion
        && a.swVersion == b.swVersion && a.paramStartAddr == b.paramStartAddr && a.paramEndAddr == b.paramEndAddr;
}

} // namespace Flasq

namespace FlasqIdentityRecord {

int size(bool wide)
{
    // ack, version, nbArea; four addresses; two page sizes; two versions; two addresses.
    const int addr = wide ? 4 : 2;
    // Narrow records take 3 + 8 + 4 + 32 + 4 = 51 bytes, wide ones 3 + 16 + 4 + 32 + 8 = 63.
    return 3 + 4 * addr + 2 * 2 + 2 * VersionSize + 2 * addr;
}

bool read(FlasqDataReader &reader, bool wide, Flasq::IdentityData &out)
{
    auto addr = [&reader, wide] { return wide ? reader.readUint32() : quint32(reader.readUint16()); };
    out.ack = reader.readUint8();
    out.version = reader.readUint8();
    out.nbArea = reader.readUint8();
    out.startAddr = addr();
    out.endAddr = addr();
    out.ITVectAddr = addr();
    out.bootAddr = addr();
    out.erasePageSize = reader.readUint16();
    out.writePageSize = reader.readUint16();
    // Both arrays get their 16 bytes before the reads that fill them.
    out.hwVersion = QByteArray(VersionSize, '\0');
    out.swVersion = QByteArray(VersionSize, '\0');
    reader.readByteArray(out.hwVersion);
    reader.readByteArray(out.swVersion);
    out.paramStartAddr = addr();
    out.paramEndAddr = addr();
    out.writingTempo = wide ? 0 : 50;
    // Failure is checked once, after the last field, so on false the record may be partly filled.
    return !reader.fail();
}

bool write(FlasqDataWriter &writer, bool wide, const Flasq::IdentityData &in)
{
    auto addr = [&writer, wide](quint32 value) {
        // The narrow form keeps the low 16 bits: 0x12345 goes out as 0x2345.
        return wide ? writer.writeUint32(value) : writer.writeUint16(quint16(value));
    };
    auto version = [](const QByteArray &text) {
        // Longer text is cut to 16 bytes and shorter text is zero padded, so a full 16-character
        // version carries no closing zero.
        QByteArray field = text.left(VersionSize);
        field.append(QByteArray(VersionSize - field.size(), '\0'));
        return field;
    };
    writer.writeUint8(in.ack);
    writer.writeUint8(in.version);
    writer.writeUint8(in.nbArea);
    addr(in.startAddr);
    addr(in.endAddr);
    addr(in.ITVectAddr);
    addr(in.bootAddr);
    writer.writeUint16(quint16(in.erasePageSize));
    writer.writeUint16(quint16(in.writePageSize));
    writer.writeByteArray(version(in.hwVersion));
    writer.writeByteArray(version(in.swVersion));
    addr(in.paramStartAddr);
    addr(in.paramEndAddr);
    return !writer.fail();
}

} // namespace FlasqIdentityRecord
