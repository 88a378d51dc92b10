#pragma once

// Helpers for datagram transports (multicast buses). Header-only: only the
// transports that use them link Qt Network.

#include <QHostAddress>
#include <QNetworkInterface>

namespace BusNetwork {

// The interface that holds `address`; an invalid one when none does.
inline QNetworkInterface interfaceHolding(const QHostAddress &address)
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
                return iface;
        }
    }
    return QNetworkInterface();
}

} // namespace BusNetwork
