#pragma once

#include "crypto_export.h"

#include <QByteArray>
#include <QScopedPointer>
#include <QString>

class AesCryptoPrivate;

// AES-256 for firmware images, in counter mode so that an image decrypts in
// blocks of any size, in order, as a bootloader asks for them.
//
// An encrypted image starts with an encryption header of DEFAULT_HEADER_SIZE
// bytes of ASCII text: "A256CTR1:", the initial counter block (32 hexadecimal
// digits), ":" and a key check (22 hexadecimal digits, the first 11 bytes of
// HMAC-SHA-256 under the key over "calvio firmware key check" and the counter
// block). The key check lets a wrong key be told before anything is decrypted.
//
// The key is given as 64 hexadecimal characters. It is never written anywhere
// by this class, and no text it returns contains it.
class CRYPTO_EXPORT AesCrypto
{
public:
    static constexpr quint16 DEFAULT_HEADER_SIZE = 64;
    static constexpr int KEY_TEXT_SIZE = 64;

    // An empty key text makes a cipher that can only tell whether a header is
    // a well-formed encryption header; any other text that is not 64
    // hexadecimal characters makes a cipher that refuses everything.
    explicit AesCrypto(const QString &key);
    ~AesCrypto();

    bool hasKey() const;
    static bool isValidKeyText(const QString &key);
    // A new random key, as 64 lower-case hexadecimal characters.
    static QString generateKey();

    // Takes the header of an image to decrypt and starts the counter from it.
    // Without a key: true when `header` is a well-formed encryption header.
    // With a key: true only when, in addition, the key check matches the key.
    bool initDecryptionHeader(const QString &header);
    // Starts encrypting under a fresh random counter block and returns the
    // header to store in front of the image; empty without a valid key.
    QByteArray initEncryptionHeader();
    // Encrypts or decrypts the next bytes of the image (the same operation in
    // counter mode), continuing where the previous call ended. False before a
    // header was taken or without a valid key.
    bool cryptByteArray(const QByteArray &in, QByteArray &out);

private:
    Q_DISABLE_COPY(AesCrypto)
    QScopedPointer<AesCryptoPrivate> d;
};
