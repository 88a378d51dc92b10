#pragma once

#include <QString>

class QIODevice;
class ZVKListenerViewModel;

// Writes a stored traffic log for other tools: CSV for spreadsheets, pcapng for
// packet analysers.
//
// pcapng: one section, one interface of link type 147 (the first of the
// user-defined link types: the frames are ZVK frames, which no registered type
// names) with time stamps in milliseconds, one enhanced packet block per frame
// with the whole frame, its time stamp (wall-clock when the log knows it, else
// the time since the recording's first frame) and its direction in the packet
// flags (inbound: received, outbound: sent by calvio).
namespace LogExport {

enum Format { Csv, Pcapng };

constexpr quint16 PcapngLinkType = 147;

// Writes every row of the view; false with the reason (the device's error).
bool write(const ZVKListenerViewModel *view, Format format, const QString &interfaceName, QIODevice *out,
           qint64 &frames, QString &error);

} // namespace LogExport
