#pragma once

#include "calvio_export.h"

#include <QObject>

// The one preference that belongs to the window itself, as a QML property.
// It holds nothing: every read goes to Settings afresh.
class CALVIO_EXPORT ConfigToolGuiSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool minimized READ minimized WRITE setMinimized NOTIFY minimizedChanged)

public:
    ~ConfigToolGuiSettings() override;

    static ConfigToolGuiSettings *instance();
    static void destroy();

    bool minimized() const;
    // Announces every write, changed or not.
    void setMinimized(bool minimized);

Q_SIGNALS:
    void minimizedChanged();

protected:
    explicit ConfigToolGuiSettings(QObject *parent = nullptr);
};
