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
#include "platform/error_text.hpp"
#include "platform/logger.hpp"
#include "platform/process.hpp"

int main() {
  platform::IgnoreBrokenPipes();
  platform::RaiseDescriptorLimit();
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
  // Asked to end, the server stops and its threads write the lines they hold before the process
  // goes.
  platform::TerminationWatch termination([&server] { server.Stop(); });
  boost::system::error_code error = server.Listen({boost::asio::ip::tcp::v6(), 888});
  if (error == boost::asio::error::address_family_not_supported) {
    error = server.Listen({boost::asio::ip::tcp::v4(), 888});  // a machine without IPv6
  }
  if (error) {
    platform::ConsoleLine({"服务失败", "listen tcp :888: " + platform::ErrorText(error)});
    return 0;
  }
  error = server.Run();
  if (termination.requested()) termination.End();
  platform::ConsoleLine({"服务失败", platform::ErrorText(error)});
  return 0;
}
