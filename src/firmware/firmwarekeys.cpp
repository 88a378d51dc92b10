/*
 * Reads the configured keys and the switch for unsigned packages, afresh on each call, through
 * configured(). Signing keys go through keyFromHex and malformed ones drop out without a message,
 * while aesKey hands its text on with no check beyond trimming.
 */
#include "firmwarekeys.h"

#include "settings.h"

#include <signing.h>

#include <QRegularExpression>
#include <QStringList>

namespace FirmwareKeys {

const char AesKeyEnv[] = "CALVIO_FIRMWARE_KEY";
const char AesKeySetting[] = "firmwareKey";
const char TrustedKeysEnv[] = "CALVIO_FIRMWARE_TRUSTED_KEYS";
const char TrustedKeysSetting[] = "firmwareTrustedKeys";
const char AllowUnsignedEnv[] = "CALVIO_FIRMWARE_ALLOW_UNSIGNED";
const char AllowUnsignedSetting[] = "firmwareAllowUnsigned";

namespace {
// The environment value when the variable is set, else the setting's.
QVariant configured(const char *env, const char *setting)
{
    // A variable that is set but empty still wins over the setting, so it can switch a value off.
    if (qEnvironmentVariableIsSet(env))
        return QString::fromLocal8Bit(qgetenv(env));
    return Settings::instance()->value(QString::fromLatin1(setting));
}
} // namespace

QString aesKey()
{
    return configured(AesKeyEnv, AesKeySetting).toString().trimmed();
}

QList<QByteArray> trustedKeys()
{
    const QVariant value = configured(TrustedKeysEnv, TrustedKeysSetting);
    // A list from the settings file, or one text with separators.
    const QStringList entries = value.type() == QVariant::StringList
        ? value.toStringList()
        : value.toString().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    QList<QByteArray> keys;
    for (const QString &entry : entries) {
        const QByteArray key = keyFromHex(entry.trimmed().toLatin1());
        if (!key.isEmpty() && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

bool allowUnsigned()
{
    const QString text = configured(AllowUnsignedEnv, AllowUnsignedSetting).toString().trimmed().toLower();
    // Any other text counts as no, and so does a missing setting, because an invalid QVariant
    // converts to an empty string.
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

QByteArray keyFromHex(const QByteArray &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // QByteArray::fromHex skips characters that are not hex digits, so without this pattern
    // malformed text could turn into some other key instead of an empty result.
    if (!hex.match(QString::fromLatin1(text)).hasMatch())
        return QByteArray();
    const QByteArray key = QByteArray::fromHex(text);
    return key.size() == Signing::KeySize ? key : QByteArray();
}

} // namespace FirmwareKeys
