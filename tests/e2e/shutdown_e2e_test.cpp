#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/http/loopback_client.h"

namespace qx9::testing {
namespace {

// Stopping does not wait for clients that only keep their connection: each is
// closed at once (well before its 5 s idle deadline), and the launcher ends with
// its documented value.
TEST(ShutdownEndToEnd, IdleKeepAliveConnectionsDoNotHoldUpTheStop) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    LauncherProcess qx9(serving_boot({"reqecho"}));
    std::vector<std::unique_ptr<LoopbackConnection>> idle;
    for (int i = 0; i < 100; ++i) {
      auto& connection = *idle.emplace_back(std::make_unique<LoopbackConnection>(qx9.port()));
      connection.send("GET /index.htm HTTP/1.1\r\nHost: qx9\r\n\r\n");
      ASSERT_EQ(connection.read_response().status, 200);
    }
    qx9.signal(signal);
    for (auto& connection : idle) EXPECT_TRUE(connection->closed_within(std::chrono::seconds(3)));
    EXPECT_EQ(qx9.wait(), 0);
  }
}

}  // namespace
}  // namespace qx9::testing
