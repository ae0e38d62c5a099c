#pragma once

#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/AppPaths.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"

#include <QFile>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin::test {

// A reader view on a book the test makes, in a fresh cache folder, recording what it tells its
// host: the places it sends, its failures and the jumps it took.
class EpubViewFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_temporary.isValid());
        m_workspace = std::make_shared<ReaderWorkspace>(AppPaths::under(m_temporary.path()));
        m_profile = std::make_unique<ReaderWebProfile>(m_workspace);
    }

    // The book's bytes written where a downloaded copy would be, as a session to open.
    ReaderSession sessionFor(const QByteArray &bookBytes, qint64 bookID = 1)
    {
        const QString path = m_temporary.filePath(QStringLiteral("book-%1.epub").arg(bookID));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bookBytes);
        ReaderSession session;
        session.bookID = bookID;
        session.title = QStringLiteral("Long Book");
        session.fileURL = QUrl::fromLocalFile(path);
        session.format = ReaderFormat::epub;
        return session;
    }

    // A view of `session` shown at `size`, opening at `jump` when one is given.
    std::unique_ptr<EpubReaderView> makeView(const ReaderSession &session, std::optional<ReaderJump> jump = {},
                                             QSize size = QSize(800, 600))
    {
        EpubReaderView::Callbacks callbacks;
        callbacks.onProgress = [this](const EpubProgressPayload &payload) { reports.push_back(payload); };
        callbacks.onError = [this](const QString &message) { errors << message; };
        callbacks.onJumpHandled = [this] { ++jumpsHandled; };
        auto view = std::make_unique<EpubReaderView>(session, *m_profile, std::make_shared<MemoryPreferenceStore>(),
                                                     std::move(jump), std::move(callbacks));
        view->resize(size);
        view->show();
        return view;
    }

    // A view of the book at `size`, once its location map is made (or it failed, which fails
    // the test).
    std::unique_ptr<EpubReaderView> openMapped(const QByteArray &bookBytes, QSize size = QSize(800, 600))
    {
        auto view = makeView(sessionFor(bookBytes), std::nullopt, size);
        EXPECT_TRUE(spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); },
                              std::chrono::seconds(60)));
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        return view;
    }

    ReaderWebProfile *profile() const { return m_profile.get(); }
    ReaderWorkspace &workspace() const { return *m_workspace; }

    std::vector<EpubProgressPayload> reports;
    QStringList errors;
    int jumpsHandled = 0;

private:
    QTemporaryDir m_temporary;
    std::shared_ptr<ReaderWorkspace> m_workspace;
    std::unique_ptr<ReaderWebProfile> m_profile;
};

} // namespace tobrin::test
