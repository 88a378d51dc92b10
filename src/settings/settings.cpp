/*
 * Stores preferences through QSettings and turns writes made here into signals. setValue() writes
 * first and then emits settingChanged, whose slot raises the counter and emits watchChanged, so a
 * binding that reads again finds the new value.
 */
#include "settings.h"

#include "singletons.h"

class SettingsPrivate
{
public:
    int watch = 1;
};

namespace {

// Gives the singleton helper a public constructor, as the one in Settings is protected.
class PubSettings : public Settings
{
public:
    PubSettings() = default;
};

QAtomicPointer<Settings> theSettings;

} // namespace

Settings::Settings(QObject *parent)
    : QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Norvane"),
                QStringLiteral("Calvio"), parent)
    , s_ptr(new SettingsPrivate)
{
    connect(this, &Settings::settingChanged, this, &Settings::onSettingChanged);
}

Settings::~Settings() = default;

Settings *Settings::instance()
{
    return CalvioSingletons::instance<PubSettings>(theSettings);
}

void Settings::destroy()
{
    CalvioSingletons::destroy(theSettings);
}

int Settings::watch() const
{
    Q_D(const Settings);
    return d->watch;
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    // The qualification matters: a plain setValue() would call itself without end.
    QSettings::setValue(key, value);
    emit settingChanged(key);
}

void Settings::setValueIfNotSet(const QString &key, const QVariant &value)
{
    if (contains(key))
        return;
    // Goes through this class's setValue(), so the write is announced.
    setValue(key, value);
}

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return QSettings::value(key, defaultValue);
}

bool Settings::boolValue(const QString &key, bool defaultValue) const
{
    return QSettings::value(key, defaultValue).toBool();
}

void Settings::initToDefaults()
{
}

void Settings::onSettingChanged()
{
    Q_D(Settings);
    ++d->watch;
    emit watchChanged(d->watch);
}
