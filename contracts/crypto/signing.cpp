/*
 * Makes Ed25519 key pairs, signs and verifies, translating between raw byte arrays and OpenSSL's
 * key objects. Small helpers do the conversions, and unique_ptr owners free the OpenSSL objects on
 * early returns too. Key and signature lengths are checked before their bytes reach OpenSSL.
 */
#include "signing.h"

#include <openssl/evp.h>

#include <memory>

namespace {
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// Returns a null Key both for a wrong length and when OpenSSL refuses the bytes, so callers need a
// single test.
Key privateKeyOf(const QByteArray &raw)
{
    if (raw.size() != Signing::KeySize)
        return Key();
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(raw), size_t(raw.size())));
}

QByteArray rawPublicKey(EVP_PKEY *key)
{
    QByteArray out(Signing::KeySize, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, which must
    // be exactly 32.
    size_t size = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(out.data()), &size) != 1
        || size != size_t(Signing::KeySize))
        return QByteArray();
    return out;
}
} // namespace

namespace Signing {

bool generateKeyPair(QByteArray &privateKey, QByteArray &publicKeyOut)
{
    EVP_PKEY *made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return false;
    // Takes ownership at once, so the returns below cannot leak the generated key.
    Key key(made);
    QByteArray raw(KeySize, '\0');
    size_t size = size_t(raw.size());
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size) != 1
        || size != size_t(KeySize))
        return false;
    const QByteArray pub = rawPublicKey(key.get());
    if (pub.isEmpty())
        return false;
    // The outputs are assigned only when both halves have been read, so a failure leaves the
    // caller's arrays unchanged.
    privateKey = raw;
    publicKeyOut = pub;
    return true;
}

QByteArray publicKey(const QByteArray &privateKey)
{
    // The public half is not passed in; OpenSSL derives it from the private key.
    const Key key = privateKeyOf(privateKey);
    return key ? rawPublicKey(key.get()) : QByteArray();
}

QByteArray sign(const QByteArray &privateKey, const QByteArray &message)
{
    const Key key = privateKeyOf(privateKey);
    const MdContext ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QByteArray();
    QByteArray signature(SignatureSize, '\0');
    size_t size = size_t(signature.size());
    // The whole message goes in one call, since plain Ed25519 has no incremental update in
    // OpenSSL.
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, bytes(message),
                       size_t(message.size()))
            != 1
        || size != size_t(SignatureSize))
        return QByteArray();
    return signature;
}

bool verify(const QByteArray &publicKeyRaw, const QByteArray &message, const QByteArray &signature)
{
    // Both lengths are checked first because the key below is read with the fixed KeySize,
    // whatever the array holds.
    if (publicKeyRaw.size() != KeySize || signature.size() != SignatureSize)
        return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKeyRaw), size_t(KeySize)));
    const MdContext ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match. Failures may be reported as 0 or as a negative number, which would
    // count as true in a plain boolean test.
    return EVP_DigestVerify(ctx.get(), bytes(signature), size_t(signature.size()), bytes(message),
                            size_t(message.size()))
        == 1;
}

} // namespace Signing
