#pragma once

#include "calvio_export.h"

#include <QScopedPointer>
#include <QSettings>
#include <QString>
#include <QVariant>

class SettingsPrivate;

// The user's preferences: one INI file per user (organisation "Norvane",
// application "Calvio"). Writes made through setValue() and setValueIfNotSet()
// are announced and raise the watch counter, so that QML bindings mentioning
// `watch` follow any change; writes through the plain QSettings interface are
// silent.
class CALVIO_EXPORT Settings : public QSettings
{
    Q_OBJECT
    Q_PROPERTY(int watch READ watch NOTIFY watchChanged)

public:
    ~Settings() override;

    static Settings *instance();
    static void destroy();

    int watch() const;

    // Stores the value and announces it, even when it did not change.
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);
    // Stores and announces the value only when the key is absent.
    Q_INVOKABLE void setValueIfNotSet(const QString &key, const QVariant &value);
    Q_INVOKABLE QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    Q_INVOKABLE bool boolValue(const QString &key, bool defaultValue) const;
    // Readers supply their defaults at each read, so there is nothing to write.
    Q_INVOKABLE void initToDefaults();

Q_SIGNALS:
    void settingChanged(const QString &key);
    void watchChanged(int rev);

protected Q_SLOTS:
    void onSettingChanged();

protected:
    explicit Settings(QObject *parent = nullptr);

private:
    Q_DECLARE_PRIVATE_D(s_ptr, Settings)
    QScopedPointer<SettingsPrivate> s_ptr;
};
