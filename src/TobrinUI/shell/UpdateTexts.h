#pragma once

#include "shell/UpdateAlerts.h"
#include "shell/UpdateFeedAvailability.h"

#include <QString>

namespace tobrin {

// The alerts a user's check ends in when the feed cannot be used.
struct UpdateTexts {
    static QString notPublishedTitle() { return QStringLiteral("Updates aren\u2019t available yet"); }
    static QString notPublishedDetail()
    {
        return QStringLiteral("The Tobrin update service isn\u2019t available yet. You can continue using Tobrin and "
                              "check again later.");
    }
    static QString unavailableTitle() { return QStringLiteral("Can\u2019t check for updates right now"); }
    static QString unavailableDetail()
    {
        return QStringLiteral("The Tobrin update service couldn\u2019t be reached. Check your internet connection "
                              "and try again later.");
    }

    // A build made without a usable feed address (the default) has nothing to ask: it says so
    // and blames neither the network nor a server.
    static QString noFeedTitle() { return QStringLiteral("Updates aren\u2019t available for this build"); }
    static QString noFeedDetail()
    {
        return QStringLiteral("This build of Tobrin has no update feed, so it can\u2019t check for new versions.");
    }

    // The not-published alert for a 404, the can't-check alert for anything else.
    static void informUnavailable(UpdateAlerts &alerts, UpdateFeedAvailability::Result result)
    {
        if (result == UpdateFeedAvailability::Result::notPublished)
            alerts.inform(notPublishedTitle(), notPublishedDetail());
        else
            alerts.inform(unavailableTitle(), unavailableDetail());
    }
};

} // namespace tobrin
