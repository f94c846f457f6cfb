#include "engine/RelayAddress.h"

#include "common/DropboxHome.h"
#include "common/LogCapture.h"
#include "common/TestHttpServer.h"
#include "engine/vd_Searcher.h"

#include <gtest/gtest.h>

TEST(RelayAddress, PlainHttpOnlyToThisMachine)
{
    for (const char *allowed : {"https://relay.example.org", "https://10.0.0.5:8443/base",
                                "http://127.0.0.1:8780", "http://127.3.4.5", "HTTP://LOCALHOST:1",
                                "http://[::1]:8780/", "https://user:secret@relay.example.org"})
        EXPECT_TRUE(isAllowedRelayAddress(QString::fromLatin1(allowed))) << allowed;
    for (const char *refused :
         {"http://relay.example.org", "http://10.0.0.5:8780", "http://127.0.0.1.example.org",
          "http://localhost.example.org", "http://[::ffff:10.0.0.1]", "http://0.0.0.0:8780",
          "ftp://127.0.0.1", "file:///tmp/x", "127.0.0.1:8780", "http://", "", "http://192.168.1.2",
          "ws://127.0.0.1"})
        EXPECT_FALSE(isAllowedRelayAddress(QString::fromLatin1(refused))) << refused;
}

// An agent given a plain-http address off this machine says so and sends nothing; on loopback it polls.
TEST(RelayAddress, AgentRefusesToPollPlainHttpElsewhere)
{
    DropboxHome home;
    home.addSession(QStringLiteral("page"));
    TestHttpServer relay;
    {
        LogCapture log;
        // A documentation address: refused before any connection is tried.
        home.setEnvironment("VANDREL_RELAY_URL", "http://192.0.2.10:8780");
        vd_Searcher::postResultAndGetMoreRequests(std::nullopt, home.root(), std::nullopt);
        EXPECT_TRUE(log.lines.filter(QStringLiteral("refused")).filter(QStringLiteral("https")).size() == 1)
            << log.lines.join(u'\n').toStdString();
    }
    home.setEnvironment("VANDREL_RELAY_URL", relay.url().toString().toUtf8());
    vd_Searcher::postResultAndGetMoreRequests(std::nullopt, home.root(), std::nullopt);
    EXPECT_TRUE(relay.waitForRequests(1));
    EXPECT_EQ(relay.requests().value(0).path, QByteArray("/result"));
}
