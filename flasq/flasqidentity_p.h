#pragma once

// Inside the Flasq library only: the identity record as it travels in the
// payload of an identity reply, shared by the proxy (reading) and the simulated
// bootloaders (writing).

#include "flasq.h"

class FlasqDataReader;
class FlasqDataWriter;

namespace FlasqIdentityRecord {
// Payload bytes of the record: 51 with 16-bit addresses, 63 with 32-bit ones.
int size(bool wide);
// Reads the record; false (and the reader failed) when it is cut short.
bool read(FlasqDataReader &reader, bool wide, Flasq::IdentityData &out);
bool write(FlasqDataWriter &writer, bool wide, const Flasq::IdentityData &in);
} // namespace FlasqIdentityRecord
