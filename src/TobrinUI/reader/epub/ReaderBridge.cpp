/*
 * Passes each posted message on to the receiver within the same call, or drops it when none is
 * set.
 */
#include "ReaderBridge.h"

namespace tobrin {

ReaderBridge::ReaderBridge(Receiver receiver, QObject *parent)
    : QObject(parent)
    , m_receiver(std::move(receiver))
{
}

void ReaderBridge::post(const QString &name, const QJsonValue &body)
{
    if (m_receiver)
        m_receiver(name, body);
}

} // namespace tobrin
