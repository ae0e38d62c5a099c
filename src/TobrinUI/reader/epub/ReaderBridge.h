#pragma once

#include <QJsonValue>
#include <QObject>

#include <functional>

namespace tobrin {

// The one object the reader page reaches over the web channel. It offers nothing but post():
// every message goes to the controller, which checks it as the outside input it is.
class ReaderBridge : public QObject {
    Q_OBJECT

public:
    using Receiver = std::function<void(const QString &name, const QJsonValue &body)>;
    explicit ReaderBridge(Receiver receiver, QObject *parent = nullptr);

    Q_INVOKABLE void post(const QString &name, const QJsonValue &body);

private:
    Receiver m_receiver;
};

} // namespace tobrin
