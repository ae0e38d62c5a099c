#include "model/NetworkRequestError.h"

namespace tobrin {

// The text for what() is made from m_description because the parameter has already been moved
// from; this relies on m_description being declared before m_what.
NetworkRequestError::NetworkRequestError(QNetworkReply::NetworkError code, QString description, bool timedOut)
    : m_code(code)
    , m_description(std::move(description))
    , m_timedOut(timedOut)
    , m_what(m_description.toStdString())
{
}

NetworkRequestError NetworkRequestError::fromReply(const QNetworkReply &reply, bool timedOut)
{
    return NetworkRequestError(reply.error(), reply.errorString(), timedOut);
}

bool NetworkRequestError::isCancelled() const
{
    // The code alone cannot decide, since a time-out carries it too.
    return m_code == QNetworkReply::OperationCanceledError && !m_timedOut;
}

} // namespace tobrin
