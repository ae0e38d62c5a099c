#include "OwnDisplayMain.h"
#include "TobrinUI/platformtheme/Qt6ctConfig.h"

#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

// For the tests that run the windows under a real X display and the qt6ct platform theme, with
// a qt6ct configuration of their own (a light colour scheme at the start).
int main(int argc, char **argv)
{
    return tobrin::test::runOnOwnDisplay(
        argc, argv,
        [](const std::string &) -> std::shared_ptr<void> {
            auto config = std::make_shared<QTemporaryDir>();
            qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
            qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
            if (!config->isValid() || !tobrin::test::qt6ct::useScheme(false)) {
                std::fprintf(stderr, "the qt6ct configuration could not be written\n");
                return nullptr;
            }
            return config;
        },
        [] { return true; });
}
