/*
 * Turns the log's stored values into text for a view and turns edits back into frames. Reads run
 * from data(), which settles the column from the role or the index, through display() to
 * sourceDisplay(), which asks the log. setData() passes the log's own columns on and rebuilds the
 * frame for the two added ones, writing it to the raw column, from where the log updates its other
 * fields.
 */
#include "zvklistenerviewmodel.h"

#include "monitorlogging_p.h"
#include "zvklistenermodel.h"

#include <dts.h>
#include <rtqv2.h>
#include <zvk.h>
#include <zvkmessage.h>

namespace {
const int kFirstColumnRole = ZVKListenerViewModel::DbIdRole;
const int kLastColumn = ZVKListenerViewModel::DestTypeColumn;

QString unknownText(quint8 value)
{
    return QStringLiteral("UNKNOWN(%1)").arg(uint(value), 2, 16, QLatin1Char('0'));
}

// An SQL NULL can arrive as a typed but null variant, so the type alone does not prove that a
// frame is there.
bool isFrame(const QVariant &raw)
{
    return raw.userType() == QMetaType::QByteArray && !raw.isNull();
}
} // namespace

ZVKListenerViewModel::ZVKListenerViewModel(ZVKListenerModel *source, QObject *parent)
    : ColumnExtenderProxyModel(2, parent)
{
    setSourceModel(source);
}

ZVKListenerModel *ZVKListenerViewModel::listenerModel() const
{
    // The cast holds because setSourceModel() lets in nothing but a ZVKListenerModel or null.
    return static_cast<ZVKListenerModel *>(sourceModel());
}

void ZVKListenerViewModel::setBus(ZVKBus *bus)
{
    if (ZVKListenerModel *source = listenerModel())
        source->setBus(bus);
}

bool ZVKListenerViewModel::isEnabled() const
{
    const ZVKListenerModel *source = listenerModel();
    return source && source->isEnabled();
}

void ZVKListenerViewModel::setEnabled(bool enabled)
{
    if (ZVKListenerModel *source = listenerModel())
        source->setEnabled(enabled);
}

// Gives 0 for a row whose time cannot be read as well as for the first frame, so 0 alone does not
// tell them apart.
qlonglong ZVKListenerViewModel::getTime(int index) const
{
    bool ok = false;
    const qlonglong time = sourceDisplay(index, ZVKListenerModel::TimeColumn).toLongLong(&ok);
    return ok ? time : 0;
}

void ZVKListenerViewModel::cleanup()
{
    if (ZVKListenerModel *source = listenerModel())
        source->cleanup();
}

// A number that has a name in both sets gets its DTS name, because DTS is asked first.
QString ZVKListenerViewModel::commandText(quint8 cmd)
{
    const QString dts = DTS::toString(DTS::Cmd(cmd));
    if (!dts.isEmpty())
        return dts;
    const QString rtq = RTQv2::toString(cmd);
    if (!rtq.isEmpty())
        return QStringLiteral("RTQv2(%1)").arg(rtq);
    return unknownText(cmd);
}

// Only the low four bits count: 0x1B is looked up as 0x0B. The 9 characters removed are the prefix
// NODETYPE_.
QString ZVKListenerViewModel::nodeTypeText(quint8 type)
{
    QString text = ZVK::toString(ZVK::NodeType(type & 0x0F));
    if (text.isEmpty())
        return unknownText(type & 0x0F);
    if (text.startsWith(QLatin1String("NODETYPE_")))
        text.remove(0, 9);
    return text;
}

QVariant ZVKListenerViewModel::sourceDisplay(int row, int column) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return QVariant();
    return source->data(source->index(row, column), Qt::DisplayRole);
}

QVariant ZVKListenerViewModel::display(int row, int column) const
{
    switch (column) {
    case ZVKListenerModel::CmdColumn:
        return commandText(quint8(sourceDisplay(row, column).toUInt()));
    case ZVKListenerModel::SrcColumn:
    case ZVKListenerModel::DestColumn:
        return ZVK::toString(ZVK::Addr(sourceDisplay(row, column).toUInt()));
    case ZVKListenerModel::RawColumn:
        return QString::fromLatin1(sourceDisplay(row, column).toByteArray().toHex().toUpper());
    case NodeTypeColumn:
    case FrameDataColumn:
    case SrcTypeColumn:
    case DestTypeColumn: {
        const QVariant raw = sourceDisplay(row, ZVKListenerModel::RawColumn);
        // A row without a frame gives no value at all, unlike one with an empty payload, whose
        // data column gives an empty byte array.
        if (!isFrame(raw))
            return QVariant();
        const QByteArray bytes = raw.toByteArray();
        // Byte 2 packs both types, source in the high half: 0x12 reads as source 1 and destination
        // 2. A frame of fewer than three bytes is shown as type 0 on both sides.
        const quint8 types = bytes.size() > 2 ? quint8(bytes.at(2)) : 0;
        const QString src = nodeTypeText(types >> 4);
        const QString dest = nodeTypeText(types & 0x0F);
        if (column == NodeTypeColumn)
            return QStringLiteral("%1 -> %2").arg(src, dest);
        if (column == SrcTypeColumn)
            return src;
        if (column == DestTypeColumn)
            return dest;
        // MinSize counts the bytes around the payload, so a frame of MinSize + 3 bytes shows three
        // bytes as six hex digits.
        const int payload = bytes.size() - ZVKMessage::MinSize;
        return payload > 0 ? bytes.mid(ZVKMessage::HeaderSize, payload).toHex().toUpper() : QByteArray("");
    }
    default:
        return sourceDisplay(row, column);
    }
}

QVariant ZVKListenerViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    int column = index.column();
    // A column role overrides the index's own column: role 264 gives the source type whichever
    // cell of the row is asked. Columns 8 and 9 are reached this way, as the proxy adds only two
    // columns to the log's six.
    if (role >= kFirstColumnRole) {
        column = role - kFirstColumnRole;
        if (column > kLastColumn)
            return QVariant();
    } else if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return QVariant();
    }
    return display(index.row(), column);
}

bool ZVKListenerViewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    if (role < kFirstColumnRole && role != Qt::DisplayRole && role != Qt::EditRole)
        return ColumnExtenderProxyModel::setData(index, value, role);
    int column = index.column();
    // An edit by role becomes an ordinary edit of the column it names, for example role 262 of
    // column 6.
    if (role >= kFirstColumnRole) {
        column = role - kFirstColumnRole;
        role = Qt::EditRole;
    }
    QAbstractItemModel *source = sourceModel();
    if (!source)
        return false;
    const int row = index.row();
    if (!isExtraColumn(column))
        return source->setData(source->index(row, column), value, role);

    ZVKMessage frame(sourceDisplay(row, ZVKListenerModel::RawColumn).toByteArray());
    bool ok = false;
    if (column == NodeTypeColumn) {
        // One number carries both types, packed as in the frame: 0x12 sets source 1 and
        // destination 2.
        const uint types = value.toUInt(&ok);
        if (!ok || types > 0xFF)
            return false;
        frame.setSrcNodeType(quint8(types >> 4));
        frame.setDestNodeType(quint8(types & 0x0F));
    } else if (column == FrameDataColumn) {
        const QByteArray payload = value.toByteArray();
        if (payload.size() > ZVKMessage::MaxPayloadSize)
            return false;
        frame.setPayload(payload);
    } else {
        return false;
    }
    // The checksum covers the edited bytes: written again here, so the frame
    // stays one a device would take. An edit that leaves no valid frame (a
    // source type of "all", a frame that was never valid) is refused.
    frame.prepare();
    if (!frame.isValid()) {
        qCWarning(lcMonitor) << "[ZVKListenerViewModel]: refusing an edit that leaves no valid frame:"
                             << frame.errorString();
        return false;
    }
    // The log's setData() decodes this frame into cmd, src and dest and submits the row.
    return source->setData(source->index(row, ZVKListenerModel::RawColumn), frame.data(), Qt::EditRole);
}

Qt::ItemFlags ZVKListenerViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The added columns have no source cell and borrow the flags of column 0; that column is not
    // an extra one, so the call goes no deeper.
    if (isExtraColumn(index.column()))
        return flags(this->index(index.row(), 0));
    return ColumnExtenderProxyModel::flags(index);
}

QVariant ZVKListenerViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section;
    static const char *const titles[] = {"id",        "time",      "command",   "source",
                                         "dest",      "raw frame", "node type", "data"};
    if (section < 0 || section >= int(sizeof(titles) / sizeof(titles[0])))
        return QVariant();
    return QString::fromLatin1(titles[section]);
}

QHash<int, QByteArray> ZVKListenerViewModel::roleNames() const
{
    // The base class's roles stay available; a column role left out here could not be reached by
    // name from a QML delegate.
    QHash<int, QByteArray> names = ColumnExtenderProxyModel::roleNames();
    names.insert(DbIdRole, "dbId");
    names.insert(TimeRole, "time");
    names.insert(CmdRole, "cmd");
    names.insert(SrcRole, "src");
    names.insert(DestRole, "dest");
    names.insert(RawRole, "raw");
    names.insert(NodeTypeRole, "nodeType");
    names.insert(FrameDataRole, "frameData");
    names.insert(SrcTypeRole, "srcType");
    names.insert(DestTypeRole, "destType");
    return names;
}

// A model of another class turns into null and so removes the present source. enabledChanged is
// emitted only when the state differs across the swap: one enabled log replaced by another stays
// silent.
void ZVKListenerViewModel::setSourceModel(QAbstractItemModel *model)
{
    auto *listener = qobject_cast<ZVKListenerModel *>(model);
    QAbstractItemModel *previous = sourceModel();
    if (previous == listener)
        return;
    // Without this the former log would go on sending its enabledChanged and dataChanged here.
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    const bool wasEnabled = isEnabled();
    ColumnExtenderProxyModel::setSourceModel(listener);
    if (listener) {
        connect(listener, &ZVKListenerModel::enabledChanged, this, &ZVKListenerViewModel::enabledChanged);
        // The computed columns are made from the frame: they change with it.
        connect(listener, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    // Only a range that spans the raw column matters; a change of column 2 alone
                    // leaves the added columns as they are.
                    if (topLeft.column() <= ZVKListenerModel::RawColumn
                        && bottomRight.column() >= ZVKListenerModel::RawColumn)
                        emit dataChanged(index(topLeft.row(), NodeTypeColumn),
                                         index(bottomRight.row(), FrameDataColumn));
                });
    }
    if (isEnabled() != wasEnabled)
        emit enabledChanged(isEnabled());
}
