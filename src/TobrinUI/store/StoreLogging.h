#pragma once

#include <QLoggingCategory>

// tobrin.store: the catalogue store's page requests and their failures, one line each, so that a
// list asking again and again shows at a glance (QT_LOGGING_RULES="tobrin.store.debug=true").
// Like every category, it never carries a secret.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
