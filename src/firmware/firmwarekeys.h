#pragma once

#include "calvio_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Where the firmware tools take their keys from. Each is an environment value
// when it is set, else a user setting; nothing is compiled in. None of these
// values may be written to a log, an error text or any output.
//
// | what | environment | setting |
// |---|---|---|
// | the firmware AES key (64 hex characters) | "CALVIO_FIRMWARE_KEY" | "firmwareKey" |
// | trusted signing keys (64 hex characters each, separated by commas or spaces) | "CALVIO_FIRMWARE_TRUSTED_KEYS" | "firmwareTrustedKeys" |
// | whether unsigned packages may be flashed ("1"/"true") | "CALVIO_FIRMWARE_ALLOW_UNSIGNED" | "firmwareAllowUnsigned" |
namespace FirmwareKeys {

CALVIO_EXPORT extern const char AesKeyEnv[];
CALVIO_EXPORT extern const char AesKeySetting[];
CALVIO_EXPORT extern const char TrustedKeysEnv[];
CALVIO_EXPORT extern const char TrustedKeysSetting[];
CALVIO_EXPORT extern const char AllowUnsignedEnv[];
CALVIO_EXPORT extern const char AllowUnsignedSetting[];

// The key text as configured (possibly empty or malformed: AesCrypto tells).
CALVIO_EXPORT QString aesKey();
// The trusted public keys, raw 32 bytes each; malformed entries are left out.
CALVIO_EXPORT QList<QByteArray> trustedKeys();
CALVIO_EXPORT bool allowUnsigned();

// A raw 32-byte key from 64 hexadecimal characters; empty for anything else.
CALVIO_EXPORT QByteArray keyFromHex(const QByteArray &text);

} // namespace FirmwareKeys
