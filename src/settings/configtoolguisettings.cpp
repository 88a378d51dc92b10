/*
 * Reads and writes one boolean preference through the Settings singleton and signals after the
 * write, so that listeners read the new value.
 */
#include "configtoolguisettings.h"

#include "settings.h"
#include "singletons.h"

namespace {

const QString minimizedKey = QStringLiteral("minimized");

// The base constructor is protected; this subclass provides a public one through which the
// singleton helper can create the object.
class PubConfigToolGuiSettings : public ConfigToolGuiSettings
{
public:
    PubConfigToolGuiSettings() = default;
};

QAtomicPointer<ConfigToolGuiSettings> theGuiSettings;

} // namespace

ConfigToolGuiSettings::ConfigToolGuiSettings(QObject *parent)
    : QObject(parent)
{
}

ConfigToolGuiSettings::~ConfigToolGuiSettings() = default;

ConfigToolGuiSettings *ConfigToolGuiSettings::instance()
{
    return CalvioSingletons::instance<PubConfigToolGuiSettings>(theGuiSettings);
}

void ConfigToolGuiSettings::destroy()
{
    CalvioSingletons::destroy(theGuiSettings);
}

bool ConfigToolGuiSettings::minimized() const
{
    // Reads as false until the key has been written.
    return Settings::instance()->boolValue(minimizedKey, false);
}

void ConfigToolGuiSettings::setMinimized(bool minimized)
{
    Settings::instance()->setValue(minimizedKey, minimized);
    emit minimizedChanged();
}
