#pragma once

#include "support/AppPaths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tobrin::test {

// A test with a fresh temporary folder of its own and AppPaths pointed into it.
class TempFolderTest : public ::testing::Test {
protected:
    TempFolderTest()
        : m_paths(AppPaths::under(m_folder.path()))
    {
    }

    QString folder() const { return m_folder.path(); }
    QString pathIn(const QString &relative) const { return m_folder.filePath(relative); }
    const AppPaths &paths() const { return m_paths; }

private:
    QTemporaryDir m_folder;
    AppPaths m_paths;
};

} // namespace tobrin::test
