#pragma once

#include "calvio_export.h"
#include "columnextenderproxymodel.h"

class ZVKBus;
class ZVKListenerModel;

// What a traffic view binds to: the log's six columns decoded for people, and
// two computed ones, "node type" (6) and "data" (7, the payload). Roles from
// 256 name a column each (role - 256); 264 and 265 are the source and
// destination node types alone.
//
// Edits go back into the log's frame: command, addresses, node types and
// payload each rewrite the stored frame, prepared again.
class CALVIO_EXPORT ZVKListenerViewModel : public ColumnExtenderProxyModel
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    enum Column { NodeTypeColumn = 6, FrameDataColumn = 7, SrcTypeColumn = 8, DestTypeColumn = 9 };
    enum Role {
        DbIdRole = 256,
        TimeRole,
        CmdRole,
        SrcRole,
        DestRole,
        RawRole,
        NodeTypeRole,
        FrameDataRole,
        SrcTypeRole,
        DestTypeRole,
    };
    Q_ENUM(Role)

    explicit ZVKListenerViewModel(ZVKListenerModel *source = nullptr, QObject *parent = nullptr);

    ZVKListenerModel *listenerModel() const;
    void setBus(ZVKBus *bus);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    Q_INVOKABLE qlonglong getTime(int index) const;
    Q_INVOKABLE void cleanup();

    // "GET_NODE_LABEL", "RTQv2(GET_CHANNEL)" or "UNKNOWN(0a)".
    static QString commandText(quint8 cmd);
    // "CORVO40" for a 4-bit node type, "UNKNOWN(0b)" for an unassigned one.
    static QString nodeTypeText(quint8 type);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Takes a ZVKListenerModel only; anything else counts as no source.
    void setSourceModel(QAbstractItemModel *model) override;

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    QVariant display(int row, int column) const;
    QVariant sourceDisplay(int row, int column) const;
};
