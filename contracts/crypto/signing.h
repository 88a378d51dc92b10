#pragma once

#include "crypto_export.h"

#include <QByteArray>

// Ed25519 signatures (through OpenSSL) for firmware packages: raw 32-byte
// private and public keys, 64-byte signatures. Every function returns an empty
// result or false on bad input; none writes a key anywhere.
namespace Signing {

constexpr int KeySize = 32;
constexpr int SignatureSize = 64;

// A fresh key pair. False when the system's random source fails.
CRYPTO_EXPORT bool generateKeyPair(QByteArray &privateKey, QByteArray &publicKey);
// The public key belonging to a private key; empty for a malformed key.
CRYPTO_EXPORT QByteArray publicKey(const QByteArray &privateKey);
CRYPTO_EXPORT QByteArray sign(const QByteArray &privateKey, const QByteArray &message);
CRYPTO_EXPORT bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace Signing
