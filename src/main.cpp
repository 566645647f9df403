// paydesk: the merchant's payment web service.
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "app/credentials.hpp"
#include "app/routes.hpp"
#include "app/startup.hpp"
#include "config/Conf.hpp"
#include "http/router.hpp"
#include "http/server/server.hpp"
#include "platform/console.hpp"
#include "platform/console_window.hpp"
#include "platform/error_text.hpp"
#include "platform/logger.hpp"
#include "platform/process.hpp"

int main() {
  // First of all: every thread started from here on (the console's writers, the server's) has
  // the termination signals blocked.
  platform::TerminationWatch termination;
  platform::IgnoreBrokenPipes();
  platform::RaiseDescriptorLimit();
  platform::ReturnLargeBuffersToSystem();
  {
    const std::string path = getCurrentDirectory() + "/config.ini";
    Config config;
    config.InitConfig(path);
    appid = config.Read("user", "appid");
    appkey = config.Read("user", "appkey");
    if (appkey == kSampleAppkey) platform::LogLine(SampleAppkeyWarning(path));
  }

  http::Router router;
  RegisterRoutes(router);

  platform::ConsoleLine({"服务启动端口:", "888"});

  http::Server server(router);
  // Asked to end, the server stops, and what the console holds is written before the process
  // goes.
  termination.OnRequest([&server] { server.Stop(); });
  boost::system::error_code error;
  {
    // While it serves, a click in its console window does not pause the console, and with it
    // every request that prints.
    platform::SelectionModesOff selection_off;
    error = server.Listen({boost::asio::ip::tcp::v6(), 888});
    if (error == boost::asio::error::address_family_not_supported) {
      error = server.Listen({boost::asio::ip::tcp::v4(), 888});  // a machine without IPv6
    }
    if (error) {
      platform::ConsoleLine({"服务失败", "listen tcp :888: " + platform::ErrorText(error)});
      return 0;
    }
    error = server.Run();
  }
  if (termination.requested()) {
    platform::FlushConsole();
    termination.End();
  }
  platform::ConsoleLine({"服务失败", platform::ErrorText(error)});
  return 0;
}
