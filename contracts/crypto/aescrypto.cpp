/*
 * Encrypts and decrypts a firmware image as a stream through OpenSSL, behind a text header that
 * carries the counter block and a key check. A header call must come first: encryption draws a
 * random counter block, decryption reads it back and compares the key check, and with a valid key
 * both end in start(). cryptByteArray() then advances the cipher context they set up, so chunks
 * must come in image order. Each header call clears the ready flag first, so after a failure data
 * is refused.
 */
#include "aescrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace {
const char kHeaderPrefix[] = "A256CTR1:";
// sizeof counts the closing zero, which is not part of the header, so this is 9.
constexpr int kPrefixSize = sizeof(kHeaderPrefix) - 1;
constexpr int kIvSize = 16;
constexpr int kCheckSize = 11;
const char kCheckLabel[] = "calvio firmware key check";

// In numbers: 9 + 32 + 1 + 22 = 64.
static_assert(kPrefixSize + 2 * kIvSize + 1 + 2 * kCheckSize == AesCrypto::DEFAULT_HEADER_SIZE,
              "the header fills its size exactly");

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Decodes exactly `size` bytes of hexadecimal text; false on any other character.
bool decodeHex(const QString &text, int from, int size, unsigned char *out)
{
    // The text must hold at least from + 2 * size characters; callers check the length beforehand,
    // as at() must not be given an index past the end.
    for (int i = 0; i < size; ++i) {
        const int hi = hexDigit(text.at(from + 2 * i));
        const int lo = hexDigit(text.at(from + 2 * i + 1));
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}
} // namespace

class AesCryptoPrivate
{
public:
    ~AesCryptoPrivate()
    {
        // OPENSSL_cleanse is used because a plain memset just before the memory is released could
        // be optimised away.
        OPENSSL_cleanse(key, sizeof key);
        if (ctx)
            EVP_CIPHER_CTX_free(ctx);
    }

    // The key check of a counter block: what the header stores after the block.
    bool keyCheck(const unsigned char *iv, unsigned char *out) const
    {
        // The label goes in without its closing zero, followed directly by the raw counter block:
        // 25 + 16 = 41 bytes.
        unsigned char message[sizeof kCheckLabel - 1 + kIvSize];
        memcpy(message, kCheckLabel, sizeof kCheckLabel - 1);
        memcpy(message + sizeof kCheckLabel - 1, iv, kIvSize);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int macSize = 0;
        if (!HMAC(EVP_sha256(), key, sizeof key, message, sizeof message, mac, &macSize) || macSize < kCheckSize)
            return false;
        memcpy(out, mac, kCheckSize);
        OPENSSL_cleanse(mac, sizeof mac);
        return true;
    }

    bool start(const unsigned char *iv)
    {
        ready = false;
        // The context is created once and reused; initialising it again with a new counter block
        // restarts the key stream.
        if (!ctx)
            ctx = EVP_CIPHER_CTX_new();
        // The final 1 selects encryption, which in counter mode is the same operation as
        // decryption, so both directions share this setup.
        if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv, 1) != 1)
            return false;
        ready = true;
        return true;
    }

    unsigned char key[32] = {};
    bool keyValid = false;
    bool keyRefused = false; // a key text was given, but not 64 hexadecimal characters
    bool ready = false;
    EVP_CIPHER_CTX *ctx = nullptr;
};

AesCrypto::AesCrypto(const QString &key) : d(new AesCryptoPrivate)
{
    if (isValidKeyText(key))
        d->keyValid = decodeHex(key, 0, 32, d->key);
    // An empty text counts as no key rather than a refused one. initDecryptionHeader() tells them
    // apart: for a well-formed header it returns true for the first and false for the second.
    d->keyRefused = !key.isEmpty() && !d->keyValid;
}

AesCrypto::~AesCrypto() = default;

bool AesCrypto::hasKey() const
{
    return d->keyValid;
}

bool AesCrypto::isValidKeyText(const QString &key)
{
    if (key.size() != KEY_TEXT_SIZE)
        return false;
    for (const QChar c : key) {
        if (hexDigit(c) < 0)
            return false;
    }
    return true;
}

QString AesCrypto::generateKey()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return QString();
    const QString text = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
    OPENSSL_cleanse(bytes, sizeof bytes);
    return text;
}

bool AesCrypto::initDecryptionHeader(const QString &header)
{
    d->ready = false;
    // The size is tested first, so the separator at index 9 + 32 = 41 and the digits decoded below
    // are known to exist.
    if (header.size() != DEFAULT_HEADER_SIZE || !header.startsWith(QLatin1String(kHeaderPrefix))
        || header.at(kPrefixSize + 2 * kIvSize) != QLatin1Char(':'))
        return false;
    unsigned char iv[kIvSize];
    unsigned char check[kCheckSize];
    if (!decodeHex(header, kPrefixSize, kIvSize, iv)
        || !decodeHex(header, kPrefixSize + 2 * kIvSize + 1, kCheckSize, check))
        return false;
    // The ready flag stays false here, so a true result does not mean that cryptByteArray() will
    // work.
    if (!d->keyValid) // a cipher without key only recognises the header
        return !d->keyRefused;
    unsigned char expected[kCheckSize];
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of the check matched.
    if (!d->keyCheck(iv, expected) || CRYPTO_memcmp(expected, check, kCheckSize) != 0)
        return false;
    return d->start(iv);
}

QByteArray AesCrypto::initEncryptionHeader()
{
    d->ready = false;
    unsigned char iv[kIvSize];
    unsigned char check[kCheckSize];
    // A new random block for each image keeps the key stream from repeating under one key. The
    // chain stops at the first failure, so the cipher starts only once the key check exists.
    if (!d->keyValid || RAND_bytes(iv, sizeof iv) != 1 || !d->keyCheck(iv, check) || !d->start(iv))
        return QByteArray();
    QByteArray header(kHeaderPrefix);
    header += QByteArray(reinterpret_cast<const char *>(iv), kIvSize).toHex();
    header += ':';
    header += QByteArray(reinterpret_cast<const char *>(check), kCheckSize).toHex();
    return header;
}

bool AesCrypto::cryptByteArray(const QByteArray &in, QByteArray &out)
{
    if (!d->ready)
        return false;
    // Working in a separate buffer leaves out unchanged on failure and lets the caller pass the
    // same array for both.
    QByteArray result(in.size(), Qt::Uninitialized);
    int written = 0;
    // Empty input succeeds without touching the counter. Otherwise the output must be as long as
    // the input, as counter mode adds no padding.
    if (!in.isEmpty()
        && (EVP_CipherUpdate(d->ctx, reinterpret_cast<unsigned char *>(result.data()), &written,
                             reinterpret_cast<const unsigned char *>(in.constData()), in.size())
                != 1
            || written != in.size()))
        return false;
    out = result;
    return true;
}
